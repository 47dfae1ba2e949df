// The tick keeps its second while everything the app list comes from hangs: one application folder
// sits on a file system that never answers (a dead network mount) and the X server is held by a
// grab, as a hung window manager holds it. Each tick asks for the list, for a fresh scan (as a
// phone's request does), for icons and for the front app; only the workspace's workers wait. A
// behaviour check under load, bounded as the lock and window caches' loop test is (50 ms on a busy
// CI machine; the design goal is a few milliseconds).
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include "base/poll_executor.hpp"
#include "platform/linux/make_linux_platform.hpp"
#include "services/apps/app_catalog.hpp"
#include "steady_ticks.hpp"
#include "support/child_process.hpp"
#include "support/hung_folder.hpp"
#include "support/xvfb_display.hpp"

namespace kestrune {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::HungFolder;
using testing::TempDir;
using testing::XvfbDisplay;

constexpr auto kBound = 50ms;

bool lists(const std::vector<MacApp>& apps, const std::string& id) {
    return std::any_of(apps.begin(), apps.end(), [&](const MacApp& a) { return a.bundleID == id; });
}

// A window of the test's own with a class no entry claims: it is listed as the app "x11.probe".
xcb_window_t openProbeWindow(xcb_connection_t* x) {
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(x)).data;
    const xcb_window_t window = xcb_generate_id(x);
    xcb_create_window(x, XCB_COPY_FROM_PARENT, window, screen->root, 10, 20, 300, 200, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
    const char wmClass[] = "probe\0Probe";
    xcb_change_property(x, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                        sizeof wmClass, wmClass);
    xcb_map_window(x, window);
    xcb_flush(x);
    return window;
}

TEST(AppListKeepsTime, AHungFolderAndAGrabbedServerDoNotDelayTheTick) {
    TempDir dir;
    HungFolder hung;  // before any thread starts: the workers must see the folder hang
    KESTRUNE_REQUIRE_HUNG_FOLDER(hung);
    XvfbDisplay xvfb({.width = 1280, .height = 800, .windowManager = true});
    KESTRUNE_REQUIRE_DISPLAY(xvfb);
    fs::create_directories(dir.file("apps"));
    fs::create_directories(dir.file("later"));
    std::ofstream(dir.file("apps/alpha.desktop"))
        << "[Desktop Entry]\nType=Application\nName=Alpha\nExec=/bin/true\nIcon=" << KESTRUNE_APPS_FIXTURES
        << "/data/pixmaps/legacy-tool.png\n";

    xcb_connection_t* x = xcb_connect(xvfb.display().c_str(), nullptr);
    ASSERT_FALSE(xcb_connection_has_error(x));
    openProbeWindow(x);

    PollExecutor main;
    LinuxPlatformOptions options;
    options.parts = kPlatformWindows;
    options.display = xvfb.display();
    // The second folder is an ordinary one until the test makes it hang.
    options.workspace.scan.applicationDirs = {dir.file("apps"), dir.file("later")};
    options.workspace.scan.searchPath = "/usr/bin:/bin";
    options.workspace.icons = {};
    auto platform = makeLinuxPlatform(main, options);
    ASSERT_TRUE(platform) << platform.error();
    auto catalog = AppCatalog::create(main, platform->workspace, "org.kestrune.Host");
    ASSERT_TRUE(main.runUntil(
        [&] {
            auto apps = catalog->apps();
            return lists(apps, "alpha") && lists(apps, "x11.probe");
        },
        20s));
    std::optional<std::vector<MacAppIcon>> firstIcons;
    catalog->icons({"alpha"}, [&](std::vector<MacAppIcon> icons) { firstIcons = std::move(icons); });
    ASSERT_TRUE(main.runUntil([&] { return firstIcons.has_value(); }, 20s));
    ASSERT_EQ(firstIcons->size(), 1u);

    // The tick as the session runs it for a phone that watches the list, and a fresh request each time.
    std::vector<MacApp> lastApps;
    int iconAnswers = 0;
    int tickCount = 0;
    testing::SteadyTicks ticks(main, [&] {
        ++tickCount;
        lastApps = catalog->apps();
        catalog->rescan();
        // Alpha's icon is drawn already; where an app nobody listed lives is looked up in the folders.
        catalog->icons({"alpha", "org.example.Unlisted"}, [&](std::vector<MacAppIcon>) { ++iconAnswers; });
        (void)platform->workspace->frontmostApp();
    });
    ticks.start();
    ASSERT_TRUE(main.runUntil([&] { return ticks.count() == 2; }, 10s));

    // The folder stops answering and the server serves nobody but the grabbing client.
    ASSERT_TRUE(hung.hang(dir.file("later"))) << hung.error();
    xcb_grab_server(x);
    xcb_flush(x);
    // Both really stall: a listing of the folder waits, another client's request waits.
    std::atomic<bool> folderAnswered = false;
    std::thread folderReader([&] {
        std::error_code ec;
        fs::directory_iterator it(dir.file("later"), ec);
        folderAnswered = true;
    });
    std::atomic<bool> otherClientAnswered = false;
    std::thread otherClient = testing::otherXClientRoundTrip(xvfb.display(), otherClientAnswered);

    ticks.clear();
    ASSERT_TRUE(main.runUntil([&] { return ticks.count() == 30; }, 60s));
    EXPECT_FALSE(folderAnswered);
    EXPECT_FALSE(otherClientAnswered);
    ticks.expectOnTime("with an application folder hung and the server grabbed", kBound);
    // The list still holds what was read before; the scan and the look-ups wait for the folder.
    EXPECT_TRUE(lists(lastApps, "alpha") && lists(lastApps, "x11.probe"));
    EXPECT_TRUE(catalog->isScanning());
    EXPECT_LT(iconAnswers, tickCount);
    ticks.stop();

    // Once both answer again (the folder with an error, as a lost mount does), the scan lands, every
    // icon request is answered and the snapshot shows a second window.
    xcb_ungrab_server(x);
    xcb_flush(x);
    hung.release();
    folderReader.join();
    otherClient.join();
    const TimePoint released = main.now();

    openProbeWindow(x);
    auto probeWindows = [&] {
        const auto windows = platform->workspace->windowList();
        return std::count_if(windows->begin(), windows->end(),
                             [](const WorkspaceWindow& w) { return w.ownerBundleID == "x11.probe"; });
    };
    EXPECT_TRUE(main.runUntil(
        [&] { return !catalog->isScanning() && iconAnswers == tickCount && probeWindows() == 2; }, 20s))
        << iconAnswers << " of " << tickCount << " icon requests answered, " << probeWindows() << " windows";
    EXPECT_GE(catalog->scannedAt, released);
    EXPECT_TRUE(lists(catalog->apps(), "alpha"));
    catalog.reset();
    *platform = Platform{};
    xcb_disconnect(x);
}

}  // namespace
}  // namespace kestrune
