/*
 * Checks two executors by the traces their callbacks leave behind. The manual one moves its time
 * when the test calls advance, so order and clock readings can be compared exactly. The poll one
 * works with real time, a second thread and real descriptors, so its tests wait for a condition
 * with a time limit.
 */
#include <gtest/gtest.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "base/manual_executor.hpp"
#include "base/poll_executor.hpp"

using namespace kestrune;
using namespace std::chrono_literals;

TEST(ManualExecutor, RunsTimersInDeadlineThenInsertionOrderWithTheClockAtEachDeadline) {
    ManualExecutor ex;
    const auto start = ex.now();
    const auto wallStart = ex.wallNow();
    std::vector<std::string> order;
    // b and c share the 2 s deadline, so insertion order decides between them. The task that b
    // posts still has to run before c, although c is already due by then.
    ex.after(2s, [&] {
        order.push_back("b@" + std::to_string((ex.now() - start) / 1s));
        ex.post([&] { order.push_back("posted by b"); });
    });
    ex.after(1s, [&] { order.push_back("a@" + std::to_string((ex.now() - start) / 1s)); });
    ex.after(2s, [&] { order.push_back("c@" + std::to_string((ex.now() - start) / 1s)); });
    ex.advance(1800s);
    EXPECT_EQ(order, (std::vector<std::string>{"a@1", "b@2", "posted by b", "c@2"}));
    EXPECT_EQ(ex.now() - start, 1800s);
    EXPECT_EQ(ex.wallNow() - wallStart, 1800s);
}

TEST(ManualExecutor, ATimerCancelledByAnotherDueAtTheSameInstantDoesNotRun) {
    ManualExecutor ex;
    bool secondRan = false;
    TaskHandle second;
    // The handle is captured by reference, so this callback sees the timer that is assigned to
    // second below. Being inserted first, it runs first at the shared deadline.
    ex.after(1s, [&] { second.cancel(); });
    second = ex.after(1s, [&] { secondRan = true; });
    EXPECT_TRUE(second.pending());
    ex.advance(1s);
    EXPECT_FALSE(secondRan);
    EXPECT_FALSE(second.pending());
    EXPECT_EQ(ex.pendingTimers(), 0u);
}

TEST(ManualExecutor, TimersDueLaterStayPendingAndWallJumpsLeaveTheClock) {
    ManualExecutor ex;
    int ran = 0;
    auto h = ex.after(10s, [&] { ++ran; });
    // One millisecond short of the 10 s deadline; the later advance(1ms) lands exactly on it, and
    // that counts as due.
    ex.advance(9999ms);
    EXPECT_EQ(ran, 0);
    EXPECT_TRUE(h.pending());
    const auto before = ex.now();
    ex.jumpWall(-1h);
    EXPECT_EQ(ex.now(), before);
    ex.advance(1ms);
    EXPECT_EQ(ran, 1);
    EXPECT_FALSE(h.pending());
}

TEST(PollExecutor, DeliversPostsFromOtherThreadsTimersAndDescriptorEvents) {
    PollExecutor ex;
    int efd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    ASSERT_GE(efd, 0);
    int reads = 0;
    // The eventfd starts at zero and is not readable until the 20 ms timer writes to it. By then w
    // has been assigned, which the callback needs to cancel it.
    TaskHandle w = ex.watch(efd, kFdReadable, [&](unsigned events) {
        EXPECT_TRUE(events & kFdReadable);
        std::uint64_t n;
        ASSERT_EQ(::read(efd, &n, sizeof n), 8);
        ++reads;
        w.cancel();  // a watch may end itself from its callback
    });
    bool posted = false, timed = false;
    std::thread t([&] { ex.post([&] { posted = true; }); });
    ex.after(20ms, [&] {
        timed = true;
        const std::uint64_t one = 1;
        ASSERT_EQ(::write(efd, &one, sizeof one), 8);
    });
    EXPECT_TRUE(ex.runUntil([&] { return posted && timed && reads == 1; }, 5s));
    t.join();
    const std::uint64_t one = 1;
    ASSERT_EQ(::write(efd, &one, sizeof one), 8);
    // The predicate stays false, so the loop runs for the whole 50 ms with the descriptor
    // readable; a watch still alive would raise reads to 2.
    ex.runUntil([] { return false; }, 50ms);
    EXPECT_EQ(reads, 1);  // the cancelled watch stays quiet
    ::close(efd);
}

TEST(PollExecutor, StopEndsRun) {
    PollExecutor ex;
    ex.after(10ms, [&] { ex.stop(); });
    ex.run();
    SUCCEED();
}

TEST(PollExecutor, AHungUpDescriptorWatchedForNothingDoesNotWakeTheLoop) {
    PollExecutor ex;
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ::close(fds[1]);  // the read end now reports a hang-up for ever
    int calls = 0;
    TaskHandle w = ex.watch(fds[0], kFdReadable, [&](unsigned) { ++calls; });
    // Poll reports a hang-up even for an empty event mask, so clearing the mask is not enough by
    // itself to keep this descriptor from waking the loop.
    ex.updateWatch(w, 0);
    bool fired = false;
    ex.after(100ms, [&] { fired = true; });
    const auto start = std::chrono::steady_clock::now();
    int rounds = 0;
    EXPECT_TRUE(ex.runUntil(
        [&] {
            ++rounds;
            return fired;
        },
        5s));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 100ms);
    EXPECT_EQ(calls, 0);
    EXPECT_LT(rounds, 20);  // it slept until the timer instead of spinning
    w.cancel();
    ::close(fds[0]);
}
