#include "services/apps/frontmost_app_monitor.hpp"

#include <gtest/gtest.h>

#include <deque>

#include "base/manual_executor.hpp"
#include "fakes/fake_workspace.hpp"

namespace kestrune {
namespace {

using testing::FakeWorkspace;

RunningApp app(std::string id, std::string name, bool active) {
    return testing::runningApp(std::move(id), std::move(name), active);
}

class FrontmostAppMonitorTest : public ::testing::Test {
  protected:
    void SetUp() override {
        workspace = std::make_shared<FakeWorkspace>();
        monitor = FrontmostAppMonitor::create(executor, workspace);
        monitor->onChange = [this](const ActiveApp& a) { reports.push_back(a); };
    }
    void front(const std::string& id) {
        for (auto& a : workspace->running) a.isActive = a.bundleID == id;
    }
    std::vector<std::string> reportedIDs() const {
        std::vector<std::string> ids;
        for (const auto& r : reports) ids.push_back(r.bundleID);
        return ids;
    }

    ManualExecutor executor;
    std::shared_ptr<FakeWorkspace> workspace;
    std::shared_ptr<FrontmostAppMonitor> monitor;
    std::vector<ActiveApp> reports;
};

TEST_F(FrontmostAppMonitorTest, ReportsEachSwitchOnce) {
    workspace->running = {app("a", "Alpha", false), app("b", "", false)};
    workspace->runningIcons["a"] = Bytes{1};
    // The window manager's steps: a, the desktop for a moment, a again, then b, a second window of
    // b, nothing active for a moment, b again, then a.
    for (const char* step : {"a", "", "a", "b", "b", "", "b", "a"}) {
        front(step);
        workspace->notifyActivation();
        workspace->notifyActivation();
        executor.runUntilIdle();
    }
    EXPECT_EQ(reportedIDs(), (std::vector<std::string>{"a", "a", "b", "b", "a"}));
    EXPECT_EQ(reports[0], (ActiveApp{"a", "Alpha", Bytes{1}}));
    // Without a localized name the identifier stands in; without an icon there is none.
    EXPECT_EQ(reports[2], (ActiveApp{"b", "b", std::nullopt}));
    // The icon was drawn once for all of a's reports.
    EXPECT_EQ(workspace->iconDraws["running:a"], 1);
}

TEST_F(FrontmostAppMonitorTest, AStaleActivationReportsNothing) {
    workspace->running = {app("a", "A", false), app("c", "C", true)};
    monitor->handleActivation(std::string("a"));  // a was activated, but c is in front by now
    executor.runUntilIdle();
    EXPECT_TRUE(reports.empty());
    monitor->handleActivation(std::string("c"));
    executor.runUntilIdle();
    EXPECT_EQ(reportedIDs(), (std::vector<std::string>{"c"}));
    // A stale named notice does not swallow the plain notice that follows it.
    front("a");
    monitor->handleActivation(std::string("c"));
    monitor->handleActivation();
    executor.runUntilIdle();
    EXPECT_EQ(reportedIDs(), (std::vector<std::string>{"c", "a"}));
}

// The icon is drawn on the workspace's worker: the report waits for it, and one for an app that left
// the front meanwhile is dropped.
TEST_F(FrontmostAppMonitorTest, AReportWaitsForItsIconDrawnOnTheWorker) {
    std::deque<std::function<void()>> work;
    workspace->worker = [&](std::function<void()> fn) { work.push_back(std::move(fn)); };
    workspace->main = &executor;
    auto runWorker = [&] {
        while (!work.empty()) {
            auto fn = std::move(work.front());
            work.pop_front();
            fn();
        }
        executor.runUntilIdle();
    };
    workspace->running = {app("a", "Alpha", false), app("b", "Beta", false)};
    workspace->runningIcons = {{"a", Bytes{1}}, {"b", Bytes{2}}};
    front("a");
    workspace->notifyActivation();
    executor.runUntilIdle();
    EXPECT_TRUE(reports.empty());
    runWorker();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0], (ActiveApp{"a", "Alpha", Bytes{1}}));

    // b comes to the front and leaves it again while its icon is drawn.
    for (const char* step : {"b", "a"}) {
        front(step);
        workspace->notifyActivation();
        executor.runUntilIdle();
    }
    runWorker();
    EXPECT_EQ(reportedIDs(), (std::vector<std::string>{"a", "a"}));
    // What was drawn is kept for the next report (or a hello).
    EXPECT_EQ(monitor->iconPNG(workspace->running[1], "b"), Bytes{2});
    EXPECT_EQ(workspace->iconDraws["running:b"], 1);
}

TEST_F(FrontmostAppMonitorTest, GoneMonitorLeavesTheWorkspaceAlone) {
    workspace->running = {app("a", "A", true)};
    workspace->notifyActivation();
    monitor.reset();
    executor.runUntilIdle();
    EXPECT_TRUE(reports.empty());
    EXPECT_FALSE(workspace->onActivation);
}

}  // namespace
}  // namespace kestrune
