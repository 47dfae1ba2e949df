#pragma once
// A value that is slow to read (a D-Bus call, an X round trip) kept as a snapshot on the main
// executor: a worker of its own reads it again every interval, and each result is posted back. Reads
// of the snapshot never wait, so a hung peer only makes the snapshot old, never the loop slow.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "base/executor.hpp"
#include "base/serial_queue.hpp"

namespace kestrune {

template <class T>
class RefreshedSnapshot : public std::enable_shared_from_this<RefreshedSnapshot<T>> {
  public:
    struct Options {
        std::string label;
        Duration interval = std::chrono::seconds(1);
        // Runs on the worker only, never on main.
        std::function<T()> read;
        // Called on main before the worker is joined: makes a read that hangs return (shuts its
        // socket down, say). May be empty when every read is bounded by a time-out.
        std::function<void()> interrupt;
        // Where reads run; empty: a serial queue of the snapshot's own. Tests pass one they drive.
        std::function<void(std::function<void()>)> worker;
    };

    // Main executor only. The first read starts at once; value() is none until it has arrived.
    static std::shared_ptr<RefreshedSnapshot> start(Executor& main, Options options) {
        std::shared_ptr<RefreshedSnapshot> snapshot(new RefreshedSnapshot(main, std::move(options)));
        snapshot->readNow();
        return snapshot;
    }

    ~RefreshedSnapshot() {
        timer_.cancel();
        if (options_.interrupt) options_.interrupt();
        queue_.reset();  // joins the worker; a read still running ends first
    }
    RefreshedSnapshot(const RefreshedSnapshot&) = delete;
    RefreshedSnapshot& operator=(const RefreshedSnapshot&) = delete;

    const std::optional<T>& value() const { return value_; }

    // Reads once more as soon as the worker is free; a read that began before this call no longer
    // counts (it may have seen the desktop before a change the caller just made).
    void refresh() {
        ++generation_;
        timer_.cancel();
        if (!reading_) readNow();
    }

    // Changes the snapshot in place (after a change the caller made and read back itself); reads that
    // began before it are dropped.
    template <class Fn>
    void update(Fn&& fn) {
        ++generation_;
        if (value_) fn(*value_);
        if (!reading_ && !timer_.pending()) schedule();
    }

    // Runs fn on the worker, after the read in progress: for calls to the same slow source.
    void runOnWorker(std::function<void()> fn) {
        if (queue_)
            queue_->async(std::move(fn));
        else
            options_.worker(std::move(fn));
    }

    // After a result that differs from the snapshot, on main.
    std::function<void()> onChange;

  private:
    RefreshedSnapshot(Executor& main, Options options) : main_(main), options_(std::move(options)) {
        if (!options_.worker) queue_ = std::make_unique<SerialQueue>(options_.label);
    }

    void readNow() {
        reading_ = true;
        const std::uint64_t generation = generation_;
        std::weak_ptr<RefreshedSnapshot> weak = this->shared_from_this();
        // The worker holds the object only weakly: the read function lives as long as the queue does.
        runOnWorker([weak, read = options_.read, generation, &main = main_] {
            T result = read();
            main.post([weak, generation, result = std::move(result)]() mutable {
                if (auto self = weak.lock()) self->arrive(generation, std::move(result));
            });
        });
    }

    void arrive(std::uint64_t generation, T result) {
        reading_ = false;
        if (generation != generation_) return readNow();
        schedule();
        if (value_ && *value_ == result) return;
        value_ = std::move(result);
        if (onChange) onChange();
    }

    void schedule() {
        std::weak_ptr<RefreshedSnapshot> weak = this->shared_from_this();
        timer_ = main_.after(options_.interval, [weak] {
            if (auto self = weak.lock(); self && !self->reading_) self->readNow();
        });
    }

    Executor& main_;
    Options options_;
    std::unique_ptr<SerialQueue> queue_;
    std::optional<T> value_;
    std::uint64_t generation_ = 0;
    bool reading_ = false;
    TaskHandle timer_;
};

}  // namespace kestrune
