#pragma once
// The program's main executor on Qt's event loop. Delays run from one timerfd on CLOCK_BOOTTIME,
// because Qt's own timers use CLOCK_MONOTONIC, which stops while the machine sleeps.
#include <QObject>
#include <QSocketNotifier>

#include <map>
#include <memory>
#include <thread>

#include "base/executor.hpp"
#include "base/task_queue.hpp"
#include "base/timer_queue.hpp"

namespace kestrune {

class QtExecutor final : public QObject, public Executor {
    Q_OBJECT
  public:
    // Create on the thread that runs the Qt event loop, after the application object.
    QtExecutor();
    ~QtExecutor() override;

    void post(std::function<void()> fn) override;
    TaskHandle after(Duration delay, std::function<void()> fn) override;
    TaskHandle watch(int fd, unsigned events, std::function<void(unsigned)> fn) override;
    void updateWatch(const TaskHandle& handle, unsigned events) override;
    TimePoint now() const override { return ContinuousClock::now(); }
    WallClock::time_point wallNow() const override { return WallClock::now(); }
    bool isCurrent() const override { return std::this_thread::get_id() == owner_; }

  private:
    struct Watch {
        std::shared_ptr<bool> cancelled;
        std::unique_ptr<QSocketNotifier> read;
        std::unique_ptr<QSocketNotifier> write;
        std::shared_ptr<std::function<void(unsigned)>> fn;
    };
    void drainPosted();
    void runTimers();
    void armTimer();
    void applyEvents(Watch& w, unsigned events);
    void sweepWatches();

    int wakeFd_ = -1;
    int timerFd_ = -1;
    std::unique_ptr<QSocketNotifier> wakeNotifier_;
    std::unique_ptr<QSocketNotifier> timerNotifier_;
    TaskQueue posted_;
    TimerQueue timers_;
    std::map<const void*, std::unique_ptr<Watch>> watches_;
    std::thread::id owner_;
};

}  // namespace kestrune
