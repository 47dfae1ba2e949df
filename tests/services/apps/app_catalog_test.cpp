/*
 * Checks how AppCatalog lists apps, draws icons, runs actions and reports changes, using a fake
 * workspace and a clock that moves when a test advances it. Tests set the workspace's fields, call
 * the catalogue, then compare its answer with the calls, scans and draws the fake counted.
 * Callback answers arrive through the executor, so the fixture's helpers run it until idle before
 * they return. The second fixture queues the workspace's reads instead of running them at once,
 * which lets a test stop between a scan's start, its read and its landing.
 */
#include "services/apps/app_catalog.hpp"

#include <gtest/gtest.h>

#include <deque>

#include "base/manual_executor.hpp"
#include "fakes/fake_workspace.hpp"

namespace kestrune {
namespace {

using namespace std::chrono_literals;
using testing::FakeWorkspace;

// The path is built from the identifier: "a" gives /apps/a.desktop. Icons, launches and new-window
// actions in the tests are keyed by that path, so changing the pattern breaks them.
WorkspaceEntry entry(std::string id, std::string name, std::string version = "v1") {
    return {id, std::move(name), "/apps/" + id + ".desktop", std::move(version)};
}

using testing::runningApp;

// The defaults describe a window that is counted: layer 0, on screen and larger than the minimum
// size. Tests change one property at a time from here.
WorkspaceWindow window(std::string owner, double w = 400, double h = 300) {
    WorkspaceWindow win;
    win.ownerBundleID = std::move(owner);
    win.layer = 0;
    win.width = w;
    win.height = h;
    win.isOnScreen = true;
    return win;
}

class AppCatalogTest : public ::testing::Test {
  protected:
    void SetUp() override {
        workspace = std::make_shared<FakeWorkspace>();
        // The last argument is the host's own identifier, which the catalogue leaves out of lists
        // and refuses to act on.
        catalog = AppCatalog::create(executor, workspace, "org.kestrune.Host");
    }
    // The pointer leads into apps, so it is valid while that vector lives. Called on a temporary
    // list, it must be used within the same expression.
    const MacApp* find(const std::vector<MacApp>& apps, const std::string& id) {
        for (const auto& a : apps)
            if (a.bundleID == id) return &a;
        return nullptr;
    }
    std::optional<MacAppIcon> iconOf(const std::string& id) {
        // The outer optional tells whether the callback ran, the inner one whether there was an
        // icon. Without both, a lost callback would look like an app that has no icon.
        std::optional<std::optional<MacAppIcon>> got;
        catalog->icon(id, [&](std::optional<MacAppIcon> icon) { got = std::move(icon); });
        executor.runUntilIdle();
        EXPECT_TRUE(got.has_value()) << id;
        return got.value_or(std::nullopt);
    }
    std::vector<MacAppIcon> iconsOf(const std::vector<std::string>& ids) {
        std::optional<std::vector<MacAppIcon>> got;
        catalog->icons(ids, [&](std::vector<MacAppIcon> icons) { got = std::move(icons); });
        executor.runUntilIdle();
        EXPECT_TRUE(got.has_value());
        return got.value_or(std::vector<MacAppIcon>{});
    }
    void rescan() {
        catalog->rescan();
        executor.runUntilIdle();
    }
    bool perform(AppAction action, const std::string& id) {
        // Left empty until the callback runs, so an action that was not answered fails the test
        // instead of passing as false.
        std::optional<bool> result;
        catalog->perform(action, id, [&](bool r) { result = r; });
        executor.runUntilIdle();
        EXPECT_TRUE(result.has_value());
        return result.value_or(false);
    }

    ManualExecutor executor;
    std::shared_ptr<FakeWorkspace> workspace;
    std::shared_ptr<AppCatalog> catalog;
};

// Walks the clock past the 30 s limit: at 10 s the first scan still serves, and at 31 s the next
// list scans again.
TEST_F(AppCatalogTest, ScansFirstThenOnlyWhenOlderThanThirtySeconds) {
    workspace->installed = {entry("a", "A")};
    catalog->apps();
    EXPECT_EQ(workspace->scans, 1);
    executor.advance(10s);
    catalog->apps();
    EXPECT_EQ(workspace->scans, 1);
    executor.advance(21s);
    catalog->apps();
    EXPECT_EQ(workspace->scans, 2);
    // The fake reads at once here, so the scan starts and lands at the same moment.
    EXPECT_EQ(catalog->scannedAt, executor.now());
    // The session forces a fresh scan for requestApps.
    catalog->scannedAt = AppCatalog::kDistantPast;
    catalog->apps();
    EXPECT_EQ(workspace->scans, 3);
}

// Covers merging of scanned entries, running apps and windows into one list. The three flags in
// each expected MacApp are running, in front and hidden, followed by the window count and the
// version.
TEST_F(AppCatalogTest, ListsInstalledAndRunningAppsWithTheirState) {
    workspace->installed = {entry("editor", "Editor", "e1"), entry("editor", "Editor Copy", "e2"),
                            entry("org.kestrune.Host", "Kestrune"), entry("menu.tool", "Menu Tool"),
                            entry("idle", "Idle")};
    auto editor = runningApp("editor", "Editor Running", true);
    auto hiddenTool = runningApp("x11.stray", "Stray", false, true);
    hiddenTool.bundleURL = "/elsewhere/stray.desktop";
    workspace->entriesByURL["/elsewhere/stray.desktop"] = {"x11.stray", "Stray From Entry",
                                                           "/elsewhere/stray.desktop", "s1"};
    auto accessory = runningApp("menu.tool", "Menu Tool");
    accessory.activationPolicy = ActivationPolicy::accessory;
    workspace->running = {editor, hiddenTool, accessory, runningApp("org.kestrune.Host", "Kestrune")};
    workspace->windows =
        std::vector<WorkspaceWindow>{window("editor"), window("editor"), window("menu.tool")};

    auto apps = catalog->apps();
    // Five entries lose the duplicate editor and the host, leaving three; the stray running app
    // makes four.
    ASSERT_EQ(apps.size(), 4u);
    EXPECT_EQ(find(apps, "org.kestrune.Host"), nullptr);
    // The first entry for an identifier wins.
    EXPECT_EQ(*find(apps, "editor"), (MacApp{"editor", "Editor", true, true, false, 2, "e1"}));
    // A running app from outside the folders: named as it runs the first time, from its entry later.
    EXPECT_EQ(*find(apps, "x11.stray"), (MacApp{"x11.stray", "Stray", true, false, true, 0, "s1"}));
    EXPECT_EQ(find(catalog->apps(), "x11.stray")->name, "Stray From Entry");
    // An accessory app is listed because it is installed, but it shows as not running, and its one
    // window is not counted.
    EXPECT_EQ(*find(apps, "menu.tool"), (MacApp{"menu.tool", "Menu Tool", false, false, false, 0, "v1"}));
    EXPECT_EQ(*find(apps, "idle"), (MacApp{"idle", "Idle", false, false, false, 0, "v1"}));
    // The next scan drops the entry found through the running app.
    executor.advance(31s);
    workspace->running.clear();
    EXPECT_EQ(find(catalog->apps(), "x11.stray"), nullptr);
}

// Without a name the identifier takes its place, and without an entry the version stays empty.
TEST_F(AppCatalogTest, RunningAppWithoutNameOrEntryUsesItsIdentifier) {
    workspace->running = {runningApp("x11.nameless")};
    auto apps = catalog->apps();
    ASSERT_EQ(apps.size(), 1u);
    EXPECT_EQ(apps[0], (MacApp{"x11.nameless", "x11.nameless", true, false, false, 0, ""}));
}

// Each case changes one thing about a countable window, so a failing row names the rule that
// broke. The size limits are inclusive: 120 by 80 counts, while 119 wide or 79 high does not. An
// off-screen window counts if it has a name.
TEST_F(AppCatalogTest, CountsOnlyWindowsAUserSees) {
    struct Case {
        const char* what;
        WorkspaceWindow w;
        bool counted;
    };
    auto base = window("app");
    auto with = [&](auto change) {
        auto w = base;
        change(w);
        return w;
    };
    const Case cases[] = {
        {"ordinary", base, true},
        {"120 by 80", with([](auto& w) {
             w.width = 120;
             w.height = 80;
         }),
         true},
        {"119 wide", with([](auto& w) { w.width = 119; }), false},
        {"79 high", with([](auto& w) { w.height = 79; }), false},
        {"alpha 0", with([](auto& w) { w.alpha = 0.0; }), false},
        {"alpha 0.5", with([](auto& w) { w.alpha = 0.5; }), true},
        {"off screen, named", with([](auto& w) {
             w.isOnScreen = false;
             w.name = "Doc";
         }),
         true},
        {"off screen, unnamed", with([](auto& w) { w.isOnScreen = false; }), false},
        {"other layer", with([](auto& w) { w.layer = 3; }), false},
        {"no layer", with([](auto& w) { w.layer.reset(); }), false},
        {"no owner", with([](auto& w) { w.ownerBundleID.reset(); }), false},
        {"no bounds", with([](auto& w) { w.width.reset(); }), false},
    };
    for (const auto& c : cases) {
        workspace->windows = std::vector<WorkspaceWindow>{c.w};
        auto counts = catalog->windowCounts();
        // Indexing adds a zero for a missing key, so an app left out of the map and an app counted
        // as 0 both pass as not counted.
        EXPECT_EQ(counts["app"], c.counted ? 1 : 0) << c.what;
    }
    // No window list at all, as opposed to an empty one, gives no counts.
    workspace->windows.reset();
    EXPECT_TRUE(catalog->windowCounts().empty());
}

TEST_F(AppCatalogTest, SortsByNameWithNumbersByValueAndTiesByIdentifier) {
    workspace->installed = {entry("z.app10", "App 10"), entry("b.twin", "Twin"), entry("y.app9", "App 9"),
                            entry("a.twin", "twin"),    entry("c.zeta", "Zeta"), entry("d.alpha", "alpha")};
    std::vector<std::string> ids;
    for (const auto& a : catalog->apps()) ids.push_back(a.bundleID);
    // App 9 comes before App 10 because digits compare by value, and alpha leads because case is
    // ignored. Twin and twin are therefore equal, and their identifiers settle the order.
    EXPECT_EQ(ids, (std::vector<std::string>{"d.alpha", "y.app9", "z.app10", "a.twin", "b.twin", "c.zeta"}));
    // The same set in another order gives the same list.
    std::reverse(workspace->installed.begin(), workspace->installed.end());
    // No time has passed, so this list still comes from the scan made before the reversal.
    // Resetting scannedAt below makes the next call read the reversed order.
    auto first = catalog->apps();
    catalog->scannedAt = AppCatalog::kDistantPast;
    EXPECT_EQ(catalog->apps(), first);
}

TEST_F(AppCatalogTest, IconsAreDrawnOncePerVersion) {
    workspace->installed = {entry("a", "A", "v1"), entry("b", "B")};
    workspace->icons["/apps/a.desktop"] = Bytes{1, 2, 3};
    catalog->apps();
    // Asks for the same app twice in one request: both askings get an icon, from a single drawing.
    auto icons = iconsOf({"a", "unknown", "b", "a"});
    ASSERT_EQ(icons.size(), 2u);  // b has no icon, unknown is neither installed nor known
    EXPECT_EQ(icons[0], (MacAppIcon{"a", "v1", Bytes{1, 2, 3}}));
    EXPECT_EQ(workspace->iconDraws["/apps/a.desktop"], 1);

    // The path stays the same and the version changes, which must be enough to make the earlier
    // drawing stale.
    workspace->installed = {entry("a", "A", "v2")};
    workspace->icons["/apps/a.desktop"] = Bytes{4};
    executor.advance(31s);
    catalog->apps();
    auto again = iconOf("a");
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, (MacAppIcon{"a", "v2", Bytes{4}}));
    EXPECT_EQ(workspace->iconDraws["/apps/a.desktop"], 2);
}

// Follows the places an icon can come from when the scan has none: the workspace's lookup by
// identifier, then the icon of a running app. The version is empty for apps that no scan has
// found.
TEST_F(AppCatalogTest, IconsOfAppsOutsideTheScanOrWithoutOne) {
    workspace->urlsByID["late"] = "/apps/late.desktop";
    workspace->icons["/apps/late.desktop"] = Bytes{7};
    workspace->running = {runningApp("x11.stray")};
    workspace->runningIcons["x11.stray"] = Bytes{8};
    EXPECT_EQ(iconOf("late"), (MacAppIcon{"late", "", Bytes{7}}));
    EXPECT_EQ(iconOf("x11.stray"), (MacAppIcon{"x11.stray", "", Bytes{8}}));
    // An installed app whose entry has no icon shows its window's icon while it runs.
    workspace->installed = {entry("plain", "Plain", "p1")};
    rescan();
    // Asking before the app runs also shows that a miss is not remembered: the same question
    // succeeds below once the window's icon exists.
    EXPECT_FALSE(iconOf("plain"));
    workspace->running.push_back(runningApp("plain"));
    workspace->runningIcons["plain"] = Bytes{9};
    EXPECT_EQ(iconOf("plain"), (MacAppIcon{"plain", "p1", Bytes{9}}));
    // An identifier that is not scanned, not running and not known to the workspace gets no icon,
    // even when it has the form of a path.
    EXPECT_FALSE(iconOf("../../etc/passwd"));
    workspace->installed.push_back(entry("Game With Spaces", "Game"));
    workspace->icons["/apps/Game With Spaces.desktop"] = Bytes{5};
    rescan();
    EXPECT_EQ(iconOf("Game With Spaces"), (MacAppIcon{"Game With Spaces", "v1", Bytes{5}}));
}

// Each case lists the exact workspace calls, so an action that does too much fails as well as one
// that does nothing.
TEST_F(AppCatalogTest, ActionsOnRunningAndStoppedApps) {
    // Desktop file names may hold spaces (games) or '+': such an id is as good as any we listed.
    workspace->installed = {entry("editor", "Editor"), entry("viewer", "Viewer"), entry("term", "Term"),
                            entry("wine-Programs-Notepad++ 8", "Notepad++")};
    workspace->newWindowActions = {"/apps/term.desktop"};
    // Scans before the cases, with nothing running, so no app is known merely from having been
    // listed while it ran.
    catalog->apps();

    struct Case {
        const char* what;
        AppAction action;
        std::string id;
        std::vector<RunningApp> running;
        bool result;
        std::vector<std::string> calls;
    };
    auto hiddenEditor = runningApp("editor", "Editor", false, true);
    hiddenEditor.bundleURL = "/apps/editor.desktop";
    auto term = runningApp("term", "Term");
    term.bundleURL = "/apps/term.desktop";
    // The result is true in one case: a new window asked of a running app that has no action of
    // its own for it. The catalogue has then brought the app forward without opening a window. An
    // app with such an action, or one that has to be launched, gives false.
    const Case cases[] = {
        {"quit, not running", AppAction::quit, "editor", {}, false, {}},
        {"hide, not running", AppAction::hide, "editor", {}, false, {}},
        {"quit, running", AppAction::quit, "editor", {hiddenEditor}, false, {"terminate:editor"}},
        {"hide, running", AppAction::hide, "editor", {hiddenEditor}, false, {"hide:editor"}},
        {"open, not running", AppAction::open, "viewer", {}, false, {"launch:/apps/viewer.desktop"}},
        {"new window, not running",
         AppAction::newWindow,
         "viewer",
         {},
         false,
         {"launch:/apps/viewer.desktop"}},
        {"open, hidden", AppAction::open, "editor", {hiddenEditor}, false, {"activate:editor"}},
        {"new window, hidden", AppAction::newWindow, "editor", {hiddenEditor}, true, {"activate:editor"}},
        {"new window, own action",
         AppAction::newWindow,
         "term",
         {term},
         false,
         {"newWindowAction:/apps/term.desktop"}},
        {"open, id with a space",
         AppAction::open,
         "wine-Programs-Notepad++ 8",
         {},
         false,
         {"launch:/apps/wine-Programs-Notepad++ 8.desktop"}},
        {"unknown app", AppAction::open, "evil", {}, false, {}},
        {"the host itself",
         AppAction::quit,
         "org.kestrune.Host",
         {runningApp("org.kestrune.Host")},
         false,
         {}},
    };
    for (const auto& c : cases) {
        // Both are replaced for each case, so no running app or recorded call carries over to the
        // next.
        workspace->running = c.running;
        workspace->calls.clear();
        EXPECT_EQ(perform(c.action, c.id), c.result) << c.what;
        EXPECT_EQ(workspace->calls, c.calls) << c.what;
    }
}

TEST_F(AppCatalogTest, ActsOnlyOnScannedOrListedApps) {
    // Before any list, an installed app is still found: the first action scans.
    workspace->installed = {entry("viewer", "Viewer")};
    workspace->running = {runningApp("x11.stray", "Stray")};
    perform(AppAction::open, "viewer");
    EXPECT_EQ(workspace->scans, 1);
    EXPECT_EQ(workspace->calls, (std::vector<std::string>{"launch:/apps/viewer.desktop"}));
    // A running app outside the scan only once it was listed.
    workspace->calls.clear();
    // The app runs, and the scan has already been made, but no list has shown it yet, so the
    // action is refused without a call to the workspace.
    EXPECT_FALSE(perform(AppAction::quit, "x11.stray"));
    EXPECT_TRUE(workspace->calls.empty());
    // Listing is what makes the stray app known; the same quit then goes through.
    catalog->apps();
    perform(AppAction::quit, "x11.stray");
    EXPECT_EQ(workspace->calls, (std::vector<std::string>{"terminate:x11.stray"}));
}

// The shortcut goes to whichever app has the focus, so it must be held back while another app is
// in front.
TEST_F(AppCatalogTest, NewWindowShortcutOnlyIntoTheAppInFront) {
    workspace->running = {runningApp("editor", "Editor", false), runningApp("other", "Other", true)};
    EXPECT_FALSE(catalog->sendNewWindowShortcut("editor"));
    EXPECT_TRUE(workspace->calls.empty());
    workspace->running = {runningApp("editor", "Editor", true)};
    EXPECT_TRUE(catalog->sendNewWindowShortcut("editor"));
    EXPECT_EQ(workspace->calls, (std::vector<std::string>{"shortcut"}));
}

TEST_F(AppCatalogTest, ABurstOfWorkspaceChangesGivesOneNotice) {
    int changes = 0;
    catalog->onChange = [&] { ++changes; };
    // Five changes 90 ms apart take 450 ms in all, and still no notice has been given. It comes
    // within the next 500 ms, once for the whole burst.
    for (int i = 0; i < 5; ++i) {
        workspace->notifyAppsChanged();
        executor.advance(90ms);
    }
    EXPECT_EQ(changes, 0);
    executor.advance(500ms);
    EXPECT_EQ(changes, 1);
    executor.advance(5s);
    EXPECT_EQ(changes, 1);

    // A notice pending when the catalogue goes away does nothing.
    workspace->notifyAppsChanged();
    // Released while a notice is still waiting on the clock. The change reported afterwards checks
    // that the workspace can outlive the catalogue too.
    catalog.reset();
    executor.advance(1s);
    EXPECT_EQ(changes, 1);
    workspace->notifyAppsChanged();
}

// The workspace reads on a worker the test drives and posts its answers back, as the Linux one does.
class AppCatalogOnAWorkerTest : public AppCatalogTest {
  protected:
    void SetUp() override {
        // The base must run first, since it creates the workspace and catalogue changed below.
        AppCatalogTest::SetUp();
        workspace->worker = [this](std::function<void()> fn) { work.push_back(std::move(fn)); };
        // Answers are posted to this executor, so a read that has finished stays invisible to the
        // catalogue until the executor runs.
        workspace->main = &executor;
        catalog->onChange = [this] { ++changes; };
    }
    // The reads waiting on the worker and what they posted back, until neither is left.
    void runWorker() {
        // An answer landing on the executor can queue another read, such as a follow-up scan, so
        // one pass is not enough. The loop ends when the executor is idle and no read waits.
        do {
            while (!work.empty()) {
                auto fn = std::move(work.front());
                work.pop_front();
                fn();
            }
            executor.runUntilIdle();
        } while (!work.empty());
    }
    std::vector<std::string> ids() {
        std::vector<std::string> out;
        for (const auto& a : catalog->apps()) out.push_back(a.bundleID);
        return out;
    }

    std::deque<std::function<void()>> work;
    int changes = 0;
};

TEST_F(AppCatalogOnAWorkerTest, AListBeforeTheScanHoldsWhatThereIsAndTheScanLandsLater) {
    workspace->installed = {entry("editor", "Editor"), entry("viewer", "Viewer")};
    workspace->running = {runningApp("x11.term", "Term", true)};
    const TimePoint began = executor.now();
    // Running apps are known without a scan, so they fill the list while the installed apps are
    // still missing.
    EXPECT_EQ(ids(), std::vector<std::string>{"x11.term"});
    EXPECT_EQ(ids(), std::vector<std::string>{"x11.term"});
    EXPECT_EQ(work.size(), 1u) << "one scan, however often the list is asked for";
    EXPECT_EQ(workspace->scans, 0) << "nothing was read on main";

    executor.advance(5s);
    runWorker();
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(ids(), (std::vector<std::string>{"editor", "x11.term", "viewer"}));
    // The 30 s count from when the scan began, not from when it landed.
    EXPECT_EQ(catalog->scannedAt, began);
    // 29 s after the scan began and 24 s after it landed: no new scan. Two seconds later it is 31
    // s from the start, and one is queued; counted from the landing it would be 26 s and none
    // would be due.
    executor.advance(24s);
    catalog->apps();
    EXPECT_TRUE(work.empty());
    executor.advance(2s);
    catalog->apps();
    EXPECT_EQ(work.size(), 1u);
    // A scan that finds the same apps tells nobody.
    runWorker();
    EXPECT_EQ(workspace->scans, 2);
    EXPECT_EQ(changes, 1);
}

TEST_F(AppCatalogOnAWorkerTest, AScanThatBeganBeforeAFreshRequestDoesNotAnswerIt) {
    workspace->installed = {entry("old", "Old")};
    catalog->apps();
    // The first scan reads the folders; its answer is still on its way when the phone asks afresh.
    ASSERT_EQ(work.size(), 1u);
    // Runs the read alone. Its answer now waits on the executor, which is the gap this test needs.
    work.front()();
    work.pop_front();
    workspace->installed = {entry("new", "New")};
    int landed = 0;
    // Asked while the first scan is still under way, so the callback belongs to the scan that
    // starts after it.
    catalog->rescan([&] { ++landed; });
    executor.runUntilIdle();
    // The older result is still newer than nothing, but the fresh request waits for a fresh scan.
    ASSERT_EQ(catalog->installed().size(), 1u);
    EXPECT_EQ(catalog->installed().begin()->first, "old");
    EXPECT_EQ(landed, 0);
    EXPECT_TRUE(catalog->isScanning());

    runWorker();
    EXPECT_EQ(workspace->scans, 2);
    ASSERT_EQ(catalog->installed().size(), 1u);
    EXPECT_EQ(catalog->installed().begin()->first, "new");
    EXPECT_EQ(landed, 1);
    // One change for each landing, since "old" and then "new" altered the list.
    EXPECT_EQ(changes, 2);
}

// Guards against two failures when requests keep overtaking scans: a list that is never refreshed
// because each result is thrown away, and askers who are never answered.
TEST_F(AppCatalogOnAWorkerTest, RequestsFasterThanAScanStillRefreshTheListAndAnswerEachAsker) {
    catalog->apps();
    std::vector<int> answeredAfterScan;
    // In each round the scan under way lands and the request made during it starts the next.
    // Request 1 is therefore answered when the scan of round 2 lands, and request 4 is still
    // waiting after the loop.
    for (int i = 1; i <= 4; ++i) {
        ASSERT_EQ(work.size(), 1u) << "one scan at a time";
        workspace->installed = {entry("app" + std::to_string(i), "App")};
        work.front()();  // the scan reads the folders...
        work.pop_front();
        catalog->rescan([&, i] { answeredAfterScan.push_back(i); });  // ...and the phone asks again
        executor.runUntilIdle();
        EXPECT_EQ(catalog->installed().begin()->first, "app" + std::to_string(i)) << "scan " << i;
    }
    EXPECT_EQ(answeredAfterScan, (std::vector<int>{1, 2, 3})) << "each asker by the scan after its request";
    runWorker();
    EXPECT_EQ(answeredAfterScan, (std::vector<int>{1, 2, 3, 4}));
}

TEST_F(AppCatalogOnAWorkerTest, IconsAreDrawnOnTheWorkerOnceEach) {
    workspace->installed = {entry("a", "A")};
    workspace->icons["/apps/a.desktop"] = Bytes{1};
    catalog->apps();
    runWorker();
    std::optional<std::vector<MacAppIcon>> got;
    catalog->icons({"a", "a"}, [&](std::vector<MacAppIcon> icons) { got = std::move(icons); });
    executor.runUntilIdle();
    // Running the executor alone brings no answer and no drawing, which shows that icons are not
    // drawn on main.
    EXPECT_FALSE(got);
    EXPECT_EQ(workspace->iconDraws["/apps/a.desktop"], 0);
    runWorker();
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, (std::vector<MacAppIcon>{{"a", "v1", Bytes{1}}, {"a", "v1", Bytes{1}}}));
    EXPECT_EQ(workspace->iconDraws["/apps/a.desktop"], 1);
}

TEST_F(AppCatalogOnAWorkerTest, ACatalogueGoneWhileItsReadsRunIsLeftAlone) {
    workspace->installed = {entry("a", "A")};
    // No scan lists "b", so its icon has to go through the workspace's lookup by identifier.
    workspace->urlsByID["b"] = "/apps/b.desktop";
    workspace->icons["/apps/b.desktop"] = Bytes{2};
    catalog->apps();
    int landed = 0;
    catalog->rescan([&] { ++landed; });
    std::optional<bool> acted;
    // No scan has landed yet, so this action waits for one before it can tell whether the app is
    // known.
    catalog->perform(AppAction::open, "a", [&](bool r) { acted = r; });
    std::optional<std::vector<MacAppIcon>> got;
    catalog->icons({"b"}, [&](std::vector<MacAppIcon> icons) { got = std::move(icons); });
    executor.runUntilIdle();
    ASSERT_FALSE(work.empty());
    // Goes away with reads still queued. They run afterwards and their answers must not touch the
    // catalogue, report a change or launch the app.
    catalog.reset();
    runWorker();
    EXPECT_EQ(changes, 0);
    EXPECT_EQ(landed, 0);
    EXPECT_FALSE(acted) << "an action waiting for the first scan goes with the catalogue";
    EXPECT_TRUE(workspace->calls.empty());
    // The icon walk ends with what it had.
    ASSERT_TRUE(got);
    EXPECT_TRUE(got->empty());
}

}  // namespace
}  // namespace kestrune
