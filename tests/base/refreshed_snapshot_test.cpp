#include "base/refreshed_snapshot.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>

#include "base/manual_executor.hpp"
#include "base/poll_executor.hpp"

namespace kestrune {
namespace {

using namespace std::chrono_literals;

// A worker the test runs by hand, so each read happens exactly when the case says.
class RefreshedSnapshotTest : public ::testing::Test {
  public:
    std::shared_ptr<RefreshedSnapshot<int>> start() {
        auto snapshot = RefreshedSnapshot<int>::start(
            main, {"test",
                   1s,
                   [this] { return ++reads, source; },
                   {},
                   [this](std::function<void()> fn) { worker.push_back(std::move(fn)); }});
        snapshot->onChange = [this] { ++changes; };
        return snapshot;
    }
    // Runs the reads waiting on the worker, then what they posted back.
    void runWorker() {
        while (!worker.empty()) {
            auto fn = std::move(worker.front());
            worker.pop_front();
            fn();
        }
        main.runUntilIdle();
    }

    ManualExecutor main;
    std::deque<std::function<void()>> worker;
    int source = 1;
    int reads = 0;
    int changes = 0;
};

TEST_F(RefreshedSnapshotTest, ReadsOnTheWorkerEveryIntervalAndSaysOnlyChanges) {
    auto snapshot = start();
    EXPECT_EQ(snapshot->value(), std::nullopt);
    EXPECT_EQ(reads, 0);  // nothing read on main
    runWorker();
    EXPECT_EQ(snapshot->value(), 1);
    EXPECT_EQ(changes, 1);

    main.advance(999ms);
    EXPECT_TRUE(worker.empty());
    main.advance(1ms);
    runWorker();
    EXPECT_EQ(reads, 2);
    EXPECT_EQ(changes, 1);  // the same value again says nothing

    source = 2;
    main.advance(1s);
    EXPECT_EQ(snapshot->value(), 1);  // until the worker has read
    runWorker();
    EXPECT_EQ(snapshot->value(), 2);
    EXPECT_EQ(changes, 2);
}

// A read that began before a change the caller made may have missed it: it is dropped and read again.
TEST_F(RefreshedSnapshotTest, AReadFromBeforeARefreshOrAnUpdateDoesNotCount) {
    auto snapshot = start();
    runWorker();
    main.advance(1s);  // a read is on the worker now, seeing 1
    ASSERT_EQ(worker.size(), 1u);
    auto stale = std::move(worker.front());
    worker.pop_front();
    stale();
    source = 3;
    snapshot->update([](int& v) { v = 3; });
    main.runUntilIdle();  // the stale result arrives
    EXPECT_EQ(snapshot->value(), 3);
    runWorker();  // read again at once
    EXPECT_EQ(snapshot->value(), 3);
    EXPECT_EQ(reads, 3);

    source = 4;
    snapshot->refresh();
    runWorker();
    EXPECT_EQ(snapshot->value(), 4);
}

// A read that hangs (a grabbed X server) neither slows the loop nor keeps the snapshot from going:
// going away interrupts it.
TEST(RefreshedSnapshotThread, AHungReadKeepsTheLoopFreeAndIsInterruptedOnDestruction) {
    PollExecutor main;
    std::mutex mutex;
    std::condition_variable wake;
    bool hung = false;
    bool interrupted = false;
    std::atomic<int> reads = 0;
    auto snapshot = RefreshedSnapshot<int>::start(main, {"hung",
                                                         10ms,
                                                         [&] {
                                                             std::unique_lock lock(mutex);
                                                             if (++reads > 1) {
                                                                 hung = true;
                                                                 wake.notify_all();
                                                                 wake.wait(lock, [&] { return interrupted; });
                                                             }
                                                             return 7;
                                                         },
                                                         [&] {
                                                             std::lock_guard lock(mutex);
                                                             interrupted = true;
                                                             wake.notify_all();
                                                         },
                                                         {}});
    ASSERT_TRUE(main.runUntil([&] { return snapshot->value() == 7; }, 10s));
    ASSERT_TRUE(main.runUntil(
        [&] {
            std::lock_guard lock(mutex);
            return hung;
        },
        10s));
    // The loop goes on while the read hangs, with the last value.
    bool ran = false;
    main.post([&] { ran = true; });
    EXPECT_TRUE(main.runUntil([&] { return ran; }, 1s));
    EXPECT_EQ(snapshot->value(), 7);
    snapshot.reset();
    EXPECT_TRUE(interrupted);
}

}  // namespace
}  // namespace kestrune
