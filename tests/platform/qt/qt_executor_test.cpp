/*
 * Checks QtExecutor on a real Qt event loop: timers, posts from another thread and descriptor
 * watches. The tests share one QCoreApplication, while each gets its own executor. A test queues
 * work and then turns the loop with spin(), and the callbacks run inside that call, so they can
 * fill plain locals that the test reads afterwards.
 */
#include <gtest/gtest.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QTimer>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/qt/qt_executor.hpp"

using namespace kestrune;
using namespace std::chrono_literals;

namespace {

class QtExecutorTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // QCoreApplication keeps referring to argc and argv, so they must live as long as it does.
        static int argc = 1;
        static char name[] = "qt_executor_test";
        static char* argv[] = {name, nullptr};
        if (!QCoreApplication::instance()) app_ = new QCoreApplication(argc, argv);
        executor_ = std::make_unique<QtExecutor>();
    }
    // Runs Qt's loop until done() or a real-time limit.
    bool spin(const std::function<bool()>& done, std::chrono::milliseconds limit = 5s) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            if (std::chrono::steady_clock::now() > end) return false;
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
        }
        return true;
    }
    static inline QCoreApplication* app_ = nullptr;
    std::unique_ptr<QtExecutor> executor_;
};

}  // namespace

TEST_F(QtExecutorTest, RunsTimersOnTheContinuousClockInOrderAndSkipsCancelledOnes) {
    std::vector<std::string> order;
    const auto start = executor_->now();
    executor_->after(60ms, [&] { order.push_back("late"); });
    auto cancelled = executor_->after(30ms, [&] { order.push_back("cancelled"); });
    executor_->after(30ms, [&] { order.push_back("early"); });
    // Due at once, this runs before the 30 ms timers. If the cancel had no effect, order would be
    // "cancelled", "early" when spin() stops at two entries, and the comparison would fail.
    executor_->after(0ms, [&] { cancelled.cancel(); });
    ASSERT_TRUE(spin([&] { return order.size() == 2; }));
    EXPECT_EQ(order, (std::vector<std::string>{"early", "late"}));
    EXPECT_GE(executor_->now() - start, 60ms);
}

TEST_F(QtExecutorTest, PostsFromOtherThreadsRunOnTheLoopThread) {
    std::vector<int> seen;
    std::thread t([&] {
        for (int i = 0; i < 50; ++i)
            executor_->post([&, i] {
                EXPECT_TRUE(executor_->isCurrent());
                seen.push_back(i);
            });
    });
    // Joining first means all 50 posts are queued before the loop turns, and they must still run
    // in the order posted.
    t.join();
    ASSERT_TRUE(spin([&] { return seen.size() == 50; }));
    for (int i = 0; i < 50; ++i) EXPECT_EQ(seen[i], i);
}

TEST_F(QtExecutorTest, WatchesReportReadinessUntilCancelled) {
    int efd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    ASSERT_GE(efd, 0);
    int reads = 0;
    bool writable = false;
    // A new eventfd with count 0 is writable but not readable. The first call therefore switches
    // the watch to reading and writes 1; a later call reads it, which resets the count, and
    // cancels.
    TaskHandle watch = executor_->watch(efd, kFdWritable, [&](unsigned events) {
        if (events & kFdWritable) {
            writable = true;
            executor_->updateWatch(watch, kFdReadable);
            const std::uint64_t one = 1;
            ASSERT_EQ(::write(efd, &one, sizeof one), 8);
        }
        if (events & kFdReadable) {
            std::uint64_t n;
            ASSERT_EQ(::read(efd, &n, sizeof n), 8);
            ++reads;
            watch.cancel();
        }
    });
    ASSERT_TRUE(spin([&] { return reads == 1; }));
    EXPECT_TRUE(writable);
    // The descriptor becomes readable again, so a watch that was still active would raise reads to
    // 2 during the 100 ms below.
    const std::uint64_t one = 1;
    ASSERT_EQ(::write(efd, &one, sizeof one), 8);
    spin([] { return false; }, 100ms);
    EXPECT_EQ(reads, 1);
    ::close(efd);
}
