/*
 * Tests three helpers for asynchronous work: a chain that runs operations one at a time, a wait
 * that ends in an answer or a time-out, and a delayed call that doesn't keep its owner alive. All
 * of them run on a ManualExecutor, where posted work runs when the test asks for it and time moves
 * with advance(). That lets the tests look at the state between posting a step and running it.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/after_if_alive.hpp"
#include "base/control_chain.hpp"
#include "base/deadline_wait.hpp"
#include "base/manual_executor.hpp"

using namespace kestrune;
using namespace std::chrono_literals;

namespace {

// Operations that finish only when the test says so, recording when each one starts.
struct ChainFixture : ::testing::Test {
    ManualExecutor main;
    // Built on main, so it must be declared after it; it is also destroyed first.
    ControlChain chain{main};
    std::vector<std::string> log;
    std::vector<ControlChain::Completion> pending;

    // The operation logs its name and parks its completion, so pending[n] finishes the operation
    // that was the nth to start, counted from 0. The name is captured by value because the
    // operation runs after this call has returned.
    void enqueue(std::string name) {
        chain.enqueue([this, name](ControlChain::Completion done) {
            log.push_back(name);
            pending.push_back(std::move(done));
        });
    }
};

}  // namespace

TEST_F(ChainFixture, EachOperationStartsOnlyAfterTheOneBeforeHasFinished) {
    enqueue("a");
    enqueue("b");
    EXPECT_TRUE(log.empty());  // nothing runs inside enqueue
    main.runUntilIdle();
    EXPECT_EQ(log, (std::vector<std::string>{"a"}));
    // Added while a is still unfinished, so running the executor must not start anything new.
    enqueue("c");
    main.runUntilIdle();
    EXPECT_EQ(log, (std::vector<std::string>{"a"}));
    pending[0]();
    EXPECT_EQ(log.size(), 1u);  // the next one starts on the executor, not inside done
    main.runUntilIdle();
    EXPECT_EQ(log, (std::vector<std::string>{"a", "b"}));
    pending[1]();
    main.runUntilIdle();
    pending[2]();
    main.runUntilIdle();
    EXPECT_EQ(log, (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_TRUE(chain.idle());
    enqueue("d");  // an idle chain starts again
    main.runUntilIdle();
    EXPECT_EQ(log.back(), "d");
}

TEST_F(ChainFixture, ASecondCompletionDoesNotStartTwoOperations) {
    enqueue("a");
    enqueue("b");
    enqueue("c");
    main.runUntilIdle();
    pending[0]();
    // Called again before the executor has run. If it counted as a second finish, c would start
    // next to b, which hasn't completed.
    pending[0]();
    main.runUntilIdle();
    EXPECT_EQ(log, (std::vector<std::string>{"a", "b"}));
}

TEST_F(ChainFixture, ACompletionFromAnotherThreadContinuesOnTheExecutor) {
    enqueue("a");
    enqueue("b");
    main.runUntilIdle();
    // The thread is joined before the check, so a log of size 1 shows that b was not started over
    // there.
    std::thread([done = pending[0]] { done(); }).join();
    EXPECT_EQ(log.size(), 1u);
    main.runUntilIdle();
    EXPECT_EQ(log, (std::vector<std::string>{"a", "b"}));
}

TEST_F(ChainFixture, KeepsItsOwnerUntilTheOperationHasFinishedAndLetsItGoOnTheExecutor) {
    auto owner = std::make_shared<int>(1);
    std::weak_ptr<int> weak = owner;
    chain.enqueue([this](ControlChain::Completion done) { pending.push_back(std::move(done)); }, owner);
    // Leaves the chain as the one holder of the owner, so the weak pointer shows exactly when the
    // chain lets go.
    owner.reset();
    main.runUntilIdle();
    EXPECT_FALSE(weak.expired());
    std::thread([done = std::move(pending[0])]() mutable {
        // Drops the thread's completion before the join, so that it can't be the last to hold the
        // owner and destroy it on the wrong thread.
        done();
        done = nullptr;  // the reporting thread lets go of its completion
    }).join();
    EXPECT_FALSE(weak.expired());  // still held by the step posted to the executor
    main.runUntilIdle();
    EXPECT_TRUE(weak.expired());
}

TEST(DeadlineWait, TakesExactlyOneOfTheAnswerAndTheTimeOut) {
    ManualExecutor main;
    int timeouts = 0;
    auto answered = DeadlineWait::start(main, 5s, [&] { ++timeouts; });
    // One millisecond before the deadline, so the answer still wins. The second answer() returns
    // false because the wait is already settled.
    main.advance(4999ms);
    EXPECT_TRUE(answered->answer());
    EXPECT_FALSE(answered->answer());
    main.advance(10s);
    EXPECT_EQ(timeouts, 0);
    EXPECT_EQ(main.pendingTimers(), 0u);  // the time-out was cancelled

    auto late = DeadlineWait::start(main, 5s, [&] { ++timeouts; });
    EXPECT_FALSE(late->settled());
    // Reaching the deadline exactly is enough for the time-out to fire.
    main.advance(5s);
    EXPECT_EQ(timeouts, 1);
    EXPECT_TRUE(late->settled());
    EXPECT_FALSE(late->answer());  // an answer after the time-out is ignored
    main.advance(10s);
    EXPECT_EQ(timeouts, 1);
}

TEST(AfterIfAlive, RunsWithTheOwnerWhileItLivesAndNeverKeepsItAlive) {
    ManualExecutor main;
    struct Owner {
        int fired = 0;
    };
    auto owner = std::make_shared<Owner>();
    afterIfAlive(main, 1s, std::weak_ptr<Owner>(owner), [](Owner& o) { ++o.fired; });
    main.advance(1s);
    EXPECT_EQ(owner->fired, 1);

    int ranWithoutOwner = 0;
    std::weak_ptr<Owner> weak = owner;
    // Counts in a local variable, since the owner's own counter is gone by the time this is
    // checked.
    afterIfAlive(main, 1s, weak, [&](Owner&) { ++ranWithoutOwner; });
    owner.reset();
    EXPECT_TRUE(weak.expired());  // the pending timer holds it only weakly
    main.advance(1s);
    EXPECT_EQ(ranWithoutOwner, 0);

    auto cancelled = std::make_shared<Owner>();
    TaskHandle handle = afterIfAlive(main, 1s, std::weak_ptr<Owner>(cancelled), [](Owner& o) { ++o.fired; });
    handle.cancel();
    // The owner is still alive here, so the cancelled handle is what keeps the call from running.
    main.advance(1s);
    EXPECT_EQ(cancelled->fired, 0);
}
