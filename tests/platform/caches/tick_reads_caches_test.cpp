// The session's one-second tick reads the lock state, the followed window and the running apps from
// caches only: the fakes behind the caches record every read, and the tick adds none. The app list's
// folder scan and its icons are read on the worker too.
#include <gtest/gtest.h>

#include <deque>

#include "fakes/call_log.hpp"
#include "fakes/fake_session_lock.hpp"
#include "platform/linux/logind/cached_session_lock.hpp"
#include "platform/linux/x11windows/cached_window_system.hpp"
#include "session/session_fixture.hpp"

namespace kestrune {
namespace {

using namespace std::chrono_literals;
using namespace kestrune::testing;

class TickReadsCaches : public SessionFixture {
  public:
    void SetUp() override {
        lock->locked = false;
        windows->recordInto(calls);
        lock->recordInto(calls);
        auto worker = [this](std::function<void()> fn) { workerTasks.push_back(std::move(fn)); };
        CachedWindowSystem::Options options;
        options.interval = 250ms;
        options.worker = worker;
        options.read = [w = windows] {
            return WindowSnapshot{w->frontmostProcess(), w->onScreenWindows(), w->screens()};
        };
        cachedWindows = CachedWindowSystem::create(main, windows, options);
        cachedLock = CachedSessionLock::create(main, lock, 250ms, worker);
        runWorker();
        services.windowFitter = std::make_shared<WindowFitter>(cachedWindows, main);
        services.isLocked = [l = cachedLock] { return l->isLocked(); };
        phone = connect();
        receive(phone, hello(false));
        main.runUntilIdle();

        StreamRequest r{true, 1000, 1000, 60, false, std::nullopt, std::nullopt, std::nullopt};
        r.windowMode = true;
        receive(phone, control::Stream{r});
        main.runUntilIdle();
        runWorker();
        ASSERT_TRUE(phone.session->followedWindow());
        streamer->window = 5;
        streamer->bounds = phone.session->followedWindow()->frame;
        main.advance(600ms);
        refreshCaches();
    }
    // The reads waiting on the worker, then what they posted back to main.
    void runWorker() {
        while (!workerTasks.empty()) {
            auto fn = std::move(workerTasks.front());
            workerTasks.pop_front();
            fn();
        }
        main.runUntilIdle();
    }
    // The same until neither is left: reads that follow from answers (an icon after another) too.
    void drainWorker() {
        do runWorker();
        while (!workerTasks.empty());
    }
    void refreshCaches() {
        main.advance(250ms);
        runWorker();
    }
    std::optional<HostState> lastHostState() {
        std::optional<HostState> state;
        collect(phone);
        for (const auto& m : phone.messages)
            if (m && m->is<control::HostState>()) state = m->get<control::HostState>()->value;
        return state;
    }

    // The ids of the last app list the phone got.
    std::vector<std::string> lastAppList() {
        std::vector<std::string> ids;
        collect(phone);
        for (const auto& m : phone.messages) {
            if (!m || !m->is<control::AppList>()) continue;
            ids.clear();
            for (const auto& app : m->get<control::AppList>()->value) ids.push_back(app.bundleID);
        }
        return ids;
    }
    std::size_t sentOf(std::string_view name) {
        std::size_t n = 0;
        for (const auto& sent : SessionFixture::sent(phone)) n += sent == name;
        return n;
    }

    std::shared_ptr<CallLog> calls = std::make_shared<CallLog>();
    std::shared_ptr<FakeSessionLock> lock = std::make_shared<FakeSessionLock>();
    std::deque<std::function<void()>> workerTasks;
    std::shared_ptr<CachedWindowSystem> cachedWindows;
    std::shared_ptr<CachedSessionLock> cachedLock;
    Phone phone;
};

TEST_F(TickReadsCaches, TheTickReadsNothingButTheCachesAndSeesWhatTheyLastRead) {
    const Rect fitted = phone.session->followedWindow()->frame;
    const Rect moved{fitted.x + 40, fitted.y + 10, fitted.width, fitted.height};
    windows->elementFrames[5] = moved;
    windows->windows[0].bounds = moved;
    lock->locked = true;
    calls->clear();

    // Before the caches read again the tick sees the old state, and asks the desktop nothing.
    phone.session->tick();
    main.runUntilIdle();
    EXPECT_EQ(calls->entries(), std::vector<std::string>{});
    EXPECT_EQ(streamer->bounds, fitted);
    ASSERT_TRUE(lastHostState());
    EXPECT_EQ(lastHostState()->isLocked, false);

    // The reads happen on the worker, never inside the tick.
    refreshCaches();
    EXPECT_EQ(calls->entries(),
              (std::vector<std::string>{"windows.frontmostProcess", "windows.onScreenWindows",
                                        "windows.screens", "lock.isLocked", "lock.isOnConsole"}));
    calls->clear();
    phone.session->tick();
    main.runUntilIdle();
    EXPECT_EQ(calls->entries(), std::vector<std::string>{});
    EXPECT_EQ(streamer->bounds, moved);
    EXPECT_EQ(lastHostState()->isLocked, true);
    EXPECT_EQ(phone.session->readHostState().isLocked, true);
    EXPECT_EQ(calls->entries(), std::vector<std::string>{});
}

// A window the fitter just moved is read back live once and the snapshot takes that frame, so the
// next tick does not take the old frame for a move of the user's.
TEST_F(TickReadsCaches, AFitUpdatesTheSnapshotWithTheFrameItReadBack) {
    const Rect fitted = phone.session->followedWindow()->frame;
    EXPECT_EQ(cachedWindows->windowInfo(5)->bounds, fitted);
    const int starts = [&] {
        int n = 0;
        for (const auto& e : streamer->log) n += e.rfind("start", 0) == 0;
        return n;
    }();
    phone.session->tick();
    main.runUntilIdle();
    int after = 0;
    for (const auto& e : streamer->log) after += e.rfind("start", 0) == 0;
    EXPECT_EQ(after, starts);
}

// An app-list request answers at once from what the catalogue has; the scan runs on the worker and
// its list follows. The tick then compares lists read from the snapshot and asks the desktop nothing,
// also when the 30 s are up and it starts the next scan.
TEST_F(TickReadsCaches, AppListsAndIconsAreReadOnTheWorkerNeverInTheTick) {
    workspace->recordInto(calls);
    workspace->worker = [this](std::function<void()> fn) { workerTasks.push_back(std::move(fn)); };
    workspace->main = &main;
    workspace->installed.push_back({"org.example.Term", "Term", "/apps/term.desktop", "1"});
    calls->clear();

    receive(phone, control::RequestApps{});
    main.runUntilIdle();
    EXPECT_EQ(calls->entries("workspace."), std::vector<std::string>{});
    EXPECT_EQ(lastAppList(), std::vector<std::string>{"org.example.Editor"});
    drainWorker();
    EXPECT_EQ(calls->entries("workspace."), std::vector<std::string>{"workspace.scanInstalled"});
    EXPECT_EQ(lastAppList(),
              (std::vector<std::string>{"org.example.Editor", "org.example.Mail", "org.example.Term"}));

    calls->clear();
    workspace->running.push_back(runningApp("org.example.Mail", "Mail"));
    const std::size_t lists = sentOf("appList");
    for (int i = 0; i < 2; ++i) phone.session->tick();
    main.runUntilIdle();
    EXPECT_EQ(calls->entries(), std::vector<std::string>{});
    EXPECT_EQ(sentOf("appList"), lists + 1) << "the running Mail is in the next list";

    main.advance(31s);
    calls->clear();
    for (int i = 0; i < 2; ++i) phone.session->tick();
    main.runUntilIdle();
    EXPECT_EQ(calls->entries(), std::vector<std::string>{});
    drainWorker();
    EXPECT_EQ(calls->entries("workspace."), std::vector<std::string>{"workspace.scanInstalled"});

    calls->clear();
    receive(phone, control::RequestAppIcons{{"org.example.Mail", "org.example.Term"}});
    main.runUntilIdle();
    EXPECT_EQ(calls->entries("workspace."), std::vector<std::string>{});
    const std::size_t icons = sentOf("appIcons");
    drainWorker();
    EXPECT_EQ(calls->entries("workspace."),
              (std::vector<std::string>{"workspace.iconPNG /apps/mail.desktop",
                                        "workspace.iconPNG /apps/term.desktop"}));
    EXPECT_EQ(sentOf("appIcons"), icons + 1);
}

}  // namespace
}  // namespace kestrune
