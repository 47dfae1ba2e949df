/*
 * Runs queued tasks one at a time on a single worker thread, in the order they were added. Callers
 * append under the mutex and wake the loop, which takes one task out and runs it after releasing
 * the mutex. A task can therefore queue more work without deadlocking.
 */
#include "base/serial_queue.hpp"

#include <pthread.h>

#include <cassert>
#include <future>

namespace kestrune {

SerialQueue::SerialQueue(std::string label) : label_(std::move(label)) {
    thread_ = std::thread([this] { loop(); });
    // Thread names are at most 15 characters; keep the end, which tells the queues apart.
    const std::string name = label_.size() > 15 ? label_.substr(label_.size() - 15) : label_;
    pthread_setname_np(thread_.native_handle(), name.c_str());
}

SerialQueue::~SerialQueue() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_one();
    if (thread_.joinable()) {
        // Destroyed from its own task: let the thread finish on its own.
        if (isCurrent())
            thread_.detach();
        else
            thread_.join();
    }
}

void SerialQueue::async(std::function<void()> fn) {
    {
        std::lock_guard lock(mutex_);
        tasks_.push_back(std::move(fn));
    }
    wake_.notify_one();
}

void SerialQueue::sync(const std::function<void()>& fn) {
    assert(!isCurrent() && "SerialQueue::sync called from its own queue");
    std::promise<void> done;
    auto future = done.get_future();
    // The captures by reference rely on the wait below, which keeps this frame alive while the
    // task runs.
    async([&] {
        fn();
        done.set_value();
    });
    future.wait();
}

void SerialQueue::loop() {
    for (;;) {
        std::function<void()> fn;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
            // Stopping counts only once the queue is empty: with three tasks left, all three run
            // first.
            if (tasks_.empty()) return;
            fn = std::move(tasks_.front());
            tasks_.pop_front();
        }
        fn();
    }
}

}  // namespace kestrune
