/*
 * Checks that one worker thread runs queued tasks in order, that sync blocks until its task is
 * done, and that destruction drains the queue.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "base/serial_queue.hpp"

using kestrune::SerialQueue;

TEST(SerialQueue, RunsTasksInOrderOnOneThreadAndSyncWaits) {
    // Declared outside the block because the last task still writes to seen while the queue's
    // destructor runs.
    std::vector<int> seen;
    std::thread::id worker;
    {
        SerialQueue q("org.orvellan.quorvale.capture");
        for (int i = 0; i < 100; ++i) {
            q.async([&, i] {
                if (i == 0) worker = std::this_thread::get_id();
                EXPECT_EQ(worker, std::this_thread::get_id());
                EXPECT_TRUE(q.isCurrent());
                seen.push_back(i);
            });
        }
        int value = 0;
        q.sync([&] { value = static_cast<int>(seen.size()); });
        EXPECT_EQ(value, 100);  // sync runs after everything queued before it
        EXPECT_FALSE(q.isCurrent());
        q.async([&] { seen.push_back(100); });
    }  // the destructor runs what is still queued
    ASSERT_EQ(seen.size(), 101u);
    for (int i = 0; i <= 100; ++i) EXPECT_EQ(seen[i], i);
}

#ifndef NDEBUG
// The inner sync would wait for a task queued behind the one that is waiting, a deadlock; the test
// is built only without NDEBUG.
TEST(SerialQueueDeathTest, SyncFromItsOwnQueueIsCaught) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            SerialQueue q("self");
            q.sync([&] { q.sync([] {}); });
        },
        "own queue");
}
#endif
