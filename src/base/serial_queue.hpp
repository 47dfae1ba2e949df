#pragma once
// One worker thread running tasks in order: the capture, audio and now-playing queues.
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace kestrune {

class SerialQueue {
  public:
    explicit SerialQueue(std::string label);
    // Runs what is already queued, then ends the thread.
    ~SerialQueue();
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    void async(std::function<void()> fn);
    // Runs fn on the queue and waits for it. Calling it from the queue itself would deadlock:
    // that is a programming error, caught by an assertion in debug builds.
    void sync(const std::function<void()>& fn);
    bool isCurrent() const { return std::this_thread::get_id() == thread_.get_id(); }
    const std::string& label() const { return label_; }

  private:
    void loop();
    std::string label_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> tasks_;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace kestrune
