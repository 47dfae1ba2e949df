// The app list, actions and frontmost app against a real X server with openbox, and two small
// test apps started from desktop entries.
#include <gtest/gtest.h>

#include <QImage>
#include <algorithm>
#include <filesystem>
#include <fstream>

#include "base/json_coding.hpp"
#include "base/poll_executor.hpp"
#include "platform/linux/ewmh_apps/ewmh_workspace.hpp"
#include "services/apps/app_catalog.hpp"
#include "services/apps/frontmost_app_monitor.hpp"
#include "support/xvfb_display.hpp"

namespace kestrune {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class EwmhWorkspaceTest : public ::testing::Test {
  protected:
    explicit EwmhWorkspaceTest(std::vector<std::string> serverArguments = {})
        : xvfb({.width = 1280,
                .height = 800,
                .windowManager = true,
                .extraArguments = std::move(serverArguments)}) {}

    void SetUp() override {
        fs::create_directories(dir.file("applications"));
        std::ofstream(dir.file("applications/alpha.desktop"))
            << "[Desktop Entry]\nType=Application\nName=Alpha\nExec=" << KESTRUNE_TEST_WINDOW_APP
            << " --class AlphaApp %U\nStartupWMClass=AlphaApp\nIcon=" << KESTRUNE_APPS_FIXTURES
            << "/data/pixmaps/legacy-tool.png\n";
        // No StartupWMClass: found by its desktop file id.
        std::ofstream(dir.file("applications/BetaApp.desktop"))
            << "[Desktop Entry]\nType=Application\nName=Beta\nExec=" << KESTRUNE_TEST_WINDOW_APP
            << " --class BetaApp --icon\n";
    }

    void start() {
        EwmhWorkspaceOptions options;
        options.display = xvfb.display();
        options.scan.applicationDirs = {dir.file("applications")};
        options.scan.searchPath = "/usr/bin:/bin";
        options.icons.baseDirs = {};
        workspace = EwmhWorkspace::create(executor, options);
        ASSERT_TRUE(workspace->connected());
        catalog = AppCatalog::create(executor, workspace, "org.kestrune.Host");
        monitor = FrontmostAppMonitor::create(executor, workspace);
        monitor->onChange = [this](const ActiveApp& app) {
            fronts.push_back(app.bundleID);
            frontIcons[app.bundleID] = app.iconPNG;
        };
        catalog->onChange = [this] { ++changes; };
    }

    std::optional<MacApp> app(const std::string& id) {
        for (const auto& a : catalog->apps())
            if (a.bundleID == id) return a;
        return std::nullopt;
    }
    bool waitFor(const std::function<bool()>& pred, Duration timeout = 15s) {
        return executor.runUntil(pred, timeout);
    }
    bool perform(AppAction action, const std::string& id) {
        std::optional<bool> result;
        catalog->perform(action, id, [&](bool r) { result = r; });
        EXPECT_TRUE(waitFor([&] { return result.has_value(); }));
        return result.value_or(false);
    }
    bool hasIcon(const std::string& id) {
        std::optional<std::optional<MacAppIcon>> got;
        catalog->icon(id, [&](std::optional<MacAppIcon> icon) { got = std::move(icon); });
        EXPECT_TRUE(waitFor([&] { return got.has_value(); }));
        return got && *got;
    }
    bool is(const std::string& id, const std::function<bool(const MacApp&)>& pred) {
        return waitFor([&] {
            auto a = app(id);
            return a && pred(*a);
        });
    }

    testing::XvfbDisplay xvfb;
    testing::TempDir dir;
    PollExecutor executor;
    std::shared_ptr<EwmhWorkspace> workspace;
    std::shared_ptr<AppCatalog> catalog;
    std::shared_ptr<FrontmostAppMonitor> monitor;
    std::vector<std::string> fronts;
    std::map<std::string, std::optional<Bytes>> frontIcons;
    int changes = 0;
};

TEST_F(EwmhWorkspaceTest, RunningStateActionsAndFrontmostApp) {
    KESTRUNE_REQUIRE_DISPLAY(xvfb);
    start();
    // The first list comes before the scan has landed; the installed apps follow.
    ASSERT_TRUE(waitFor([&] { return catalog->apps().size() == 2; }));
    auto before = catalog->apps();
    EXPECT_FALSE(before[0].isRunning);
    EXPECT_FALSE(before[1].isRunning);

    // open launches a stopped app.
    EXPECT_FALSE(perform(AppAction::open, "alpha"));
    ASSERT_TRUE(is("alpha", [](const MacApp& a) { return a.isRunning && a.isActive && a.windowCount == 1; }));
    EXPECT_EQ(app("alpha")->name, "Alpha");
    // The monitor reports what is in front when it handles the notice: let it see alpha first.
    ASSERT_TRUE(waitFor([&] { return !fronts.empty(); })) << ::testing::PrintToString(fronts);
    EXPECT_FALSE(perform(AppAction::newWindow, "BetaApp"));  // not running: launched, no shortcut
    ASSERT_TRUE(
        is("BetaApp", [](const MacApp& a) { return a.isRunning && a.isActive && a.windowCount == 1; }));
    EXPECT_FALSE(app("alpha")->isActive);
    EXPECT_TRUE(hasIcon("BetaApp"));  // its entry names no icon: the window's icon
    EXPECT_TRUE(waitFor([&] { return fronts.size() == 2; }));

    // open on a running app brings it to the front; newWindow then asks for the shortcut.
    EXPECT_FALSE(perform(AppAction::open, "alpha"));
    ASSERT_TRUE(is("alpha", [](const MacApp& a) { return a.isActive; }));
    EXPECT_TRUE(perform(AppAction::newWindow, "alpha"));
    EXPECT_FALSE(catalog->sendNewWindowShortcut("BetaApp"));  // not in front: no keys
    EXPECT_TRUE(catalog->sendNewWindowShortcut("alpha"));
    ASSERT_TRUE(is("alpha", [](const MacApp& a) { return a.windowCount == 2 && a.isActive; }));
    EXPECT_EQ(app("BetaApp")->windowCount, 1);

    // hide minimises every window; minimised windows keep their names and still count.
    EXPECT_FALSE(perform(AppAction::hide, "alpha"));
    ASSERT_TRUE(is("alpha", [](const MacApp& a) { return a.isHidden && !a.isActive; }));
    EXPECT_EQ(app("alpha")->windowCount, 2);
    // Whether or not the window manager already moved the focus to beta, it is one switch.
    EXPECT_FALSE(perform(AppAction::open, "BetaApp"));
    ASSERT_TRUE(is("BetaApp", [](const MacApp& a) { return a.isActive; }));
    EXPECT_TRUE(app("alpha")->isHidden);
    EXPECT_FALSE(perform(AppAction::open, "alpha"));
    ASSERT_TRUE(is("alpha", [](const MacApp& a) { return !a.isHidden && a.isActive; }));

    // quit closes the windows; the app exits by itself.
    EXPECT_FALSE(perform(AppAction::quit, "BetaApp"));
    ASSERT_TRUE(is("BetaApp", [](const MacApp& a) { return !a.isRunning && a.windowCount == 0; }));
    EXPECT_FALSE(perform(AppAction::quit, "BetaApp"));  // not running: nothing to do

    // Each switch: alpha, beta, alpha, beta (while alpha was hidden), alpha. Openbox may take the
    // focus off an app for a moment while one of its windows comes or goes; back to the same app
    // after that is an activation of its own, so a report may repeat, never come out of order.
    std::vector<std::string> want = {"alpha", "BetaApp", "alpha", "BetaApp", "alpha"};
    auto switches = [&] {
        std::vector<std::string> s = fronts;
        s.erase(std::unique(s.begin(), s.end()), s.end());
        return s;
    };
    waitFor([&] { return switches().size() >= want.size(); });
    EXPECT_EQ(switches(), want) << ::testing::PrintToString(fronts);
    EXPECT_TRUE(waitFor([&] { return changes > 0; })) << "the catalogue told of its changes";

    // Icons: alpha's from its entry; beta's entry names none, so its window's own icon stands in.
    for (const char* id : {"alpha", "BetaApp"}) {
        ASSERT_TRUE(frontIcons[id]) << id;
        QImage image;
        ASSERT_TRUE(
            image.loadFromData(frontIcons[id]->data(), static_cast<int>(frontIcons[id]->size()), "PNG"));
        EXPECT_EQ(image.size(), QSize(96, 96)) << id;
    }
    ASSERT_TRUE(hasIcon("alpha"));
    EXPECT_FALSE(perform(AppAction::quit, "alpha"));
    ASSERT_TRUE(is("alpha", [](const MacApp& a) { return !a.isRunning; }));
}

TEST_F(EwmhWorkspaceTest, WindowFoundByItsProgramWhenItsClassSaysNothing) {
    KESTRUNE_REQUIRE_DISPLAY(xvfb);
    std::string program = dir.file("gamma-app");
    fs::copy_file(KESTRUNE_TEST_WINDOW_APP, program);
    fs::permissions(program, fs::perms::owner_all);
    std::ofstream(dir.file("applications/gamma.desktop"))
        << "[Desktop Entry]\nType=Application\nName=Gamma\nExec=" << program << " --class Unrelated\n";
    start();
    EXPECT_FALSE(perform(AppAction::open, "gamma"));
    ASSERT_TRUE(is("gamma", [](const MacApp& a) { return a.isRunning && a.windowCount == 1; }));
    EXPECT_FALSE(app("x11.unrelated"));
    EXPECT_FALSE(perform(AppAction::quit, "gamma"));
    ASSERT_TRUE(is("gamma", [](const MacApp& a) { return !a.isRunning; }));

    // A window no entry claims, with a class that is not UTF-8, is listed and the list stays sendable.
    testing::ChildProcess stray({KESTRUNE_TEST_WINDOW_APP, "--class", "Caf\xe9"}, xvfb.spawnOptions());
    ASSERT_TRUE(is("x11.caf_", [](const MacApp& a) { return a.isRunning && a.name == "Caf\uFFFD"; }));
    EXPECT_TRUE(json::encode(catalog->apps()).has_value());
}

class EwmhWorkspaceWithoutXTestTest : public EwmhWorkspaceTest {
  protected:
    EwmhWorkspaceWithoutXTestTest() : EwmhWorkspaceTest({"-extension", "XTEST"}) {}
};

TEST_F(EwmhWorkspaceWithoutXTestTest, ShortcutFailsAndTheAppListKeepsWorking) {
    KESTRUNE_REQUIRE_DISPLAY(xvfb);
    start();
    EXPECT_FALSE(perform(AppAction::open, "alpha"));
    ASSERT_TRUE(is("alpha", [](const MacApp& a) { return a.isRunning && a.isActive && a.windowCount == 1; }));
    EXPECT_FALSE(catalog->sendNewWindowShortcut("alpha"));
    // The connection is still ours: a second app shows up and a quit is seen.
    EXPECT_FALSE(perform(AppAction::open, "BetaApp"));
    ASSERT_TRUE(is("BetaApp", [](const MacApp& a) { return a.isRunning && a.isActive; }));
    EXPECT_TRUE(workspace->connected());
    EXPECT_EQ(app("alpha")->windowCount, 1);
    EXPECT_FALSE(perform(AppAction::quit, "alpha"));
    EXPECT_FALSE(perform(AppAction::quit, "BetaApp"));
    ASSERT_TRUE(is("alpha", [](const MacApp& a) { return !a.isRunning; }));
    ASSERT_TRUE(is("BetaApp", [](const MacApp& a) { return !a.isRunning; }));
}

}  // namespace
}  // namespace kestrune
