// The guide panel on a private X server with openbox: beside a stand-in settings window of the
// test's own, or 24 px from the right edge without one. Geometry is read back over xcb.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QQmlEngine>
#include <QQuickView>
#include <QScreen>

#include "platform/linux/qt/qt_executor.hpp"
#include "platform/linux/windowlist/async_window_list.hpp"
#include "platform/linux/x11windows/x11_window_system.hpp"
#include "support/xvfb_display.hpp"
#include "ui/qt/desktop_window_list.hpp"
#include "ui/qt/fake_host_actions.hpp"
#include "ui/qt/host_bridge.hpp"
#include "ui/qt/permission_guide_panel.hpp"
#include "ui/qt/qt_test_app.hpp"

using namespace kestrune;
using namespace kestrune::testing;
using namespace std::chrono_literals;

namespace {

// Runs the Qt event loop while waiting, since timers and queued calls on this thread would
// otherwise never fire. The condition is tested before the deadline, so it gets at least one
// chance even with a limit of zero.
bool spinUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 30s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

class GuidePanelX11Test : public ::testing::Test {
  protected:
    // One display for the process: the application stays bound to the display it opened.
    static void SetUpTestSuite() {
        xvfbDisplay = new XvfbDisplay({.width = 1920, .height = 1080, .windowManager = true});
        // The failed display object is kept, so that each test's SetUp can skip with its error
        // text.
        if (!xvfbDisplay->ok()) return;
        ::setenv("DISPLAY", xvfbDisplay->display().c_str(), 1);
        // DISPLAY has to be set before this call, because Qt's xcb platform opens its connection
        // when the application is created.
        QtTestApp::get("xcb");
    }
    static void TearDownTestSuite() {
        delete xvfbDisplay;
        xvfbDisplay = nullptr;
    }

    void SetUp() override {
        // Skipping returns before anything is built; TearDown still runs, and resetting empty
        // pointers does nothing.
        if (!xvfb.ok()) GTEST_SKIP() << "no private X display: " << xvfb.error();
        executor = std::make_unique<QtExecutor>();
        bridge = std::make_unique<HostBridge>(actions);
        HostBridge::registerSingleton(bridge.get());
        engine = std::make_unique<QQmlEngine>();
        // The list makes its own window system through this factory, apart from the one the test
        // measures with. The display name is captured by value.
        list = std::make_unique<AsyncWindowList>(
            *executor, [this, display = xvfb.display()]() -> std::unique_ptr<WindowSystem> {
                // The list only reads; moves, which use the executor, never happen on its queue.
                return X11WindowSystem::connect(*executor, display);
            });
        windows = X11WindowSystem::connect(*executor, xvfb.display());
        ASSERT_TRUE(windows);
        PermissionGuidePanel::Options options;
        options.engine = engine.get();
        options.listWindows = desktopWindowList(*list);
        options.isSettingsApp = [](std::int32_t, const WindowListEntry& e) {
            return isDesktopSettingsWindow(e);
        };
        panel = PermissionGuidePanel::create(*executor, *bridge, options);
    }
    void TearDown() override {
        // The panel goes first, since it was given a raw pointer to the engine and a reference to
        // the bridge. The engine follows before the bridge, which is registered as a QML
        // singleton.
        panel.reset();
        engine.reset();
        bridge.reset();
    }

    // The panel's frame as the window server has it.
    std::optional<Rect> panelFrame() {
        auto info = windows->windowInfo(static_cast<WindowNumber>(panel->panel()->winId()));
        if (!info || !info->bounds) return std::nullopt;
        return info->bounds;
    }
    // Waits in two stages: until the placer has stopped, then until the server's x matches the one
    // Qt holds. The second wait's result is ignored, so a mismatch surfaces in the test's own
    // geometry checks.
    void showAndWaitForPlacement() {
        panel->show(Permission::screenRecording);
        ASSERT_TRUE(spinUntil([&] { return !panel->placer().running(); }));
        // The window manager applies the last move asynchronously.
        spinUntil([&] {
            const auto f = panelFrame();
            return f && f->x == panel->panel()->x();
        });
    }

    static inline XvfbDisplay* xvfbDisplay = nullptr;
    // Bound when each fixture object is constructed, which gtest does after SetUpTestSuite, so the
    // pointer is already set.
    XvfbDisplay& xvfb = *xvfbDisplay;
    FakeHostActions actions;
    // Declared before the list, windows and panel, so it is destroyed after them; all three were
    // handed a reference to it.
    std::unique_ptr<QtExecutor> executor;
    std::unique_ptr<HostBridge> bridge;
    std::unique_ptr<QQmlEngine> engine;
    std::unique_ptr<AsyncWindowList> list;
    std::unique_ptr<X11WindowSystem> windows;
    std::shared_ptr<PermissionGuidePanel> panel;
};

TEST_F(GuidePanelX11Test, LandsBesideTheSettingsWindow) {
    ChildProcess standin({KESTRUNE_SETTINGS_STANDIN, "300", "150", "680", "520"}, xvfb.spawnOptions());
    std::optional<Rect> settings;
    // The window is matched by process id, and its frame is read back instead of assumed, because
    // the window manager may shift it. It must be on screen before the panel is shown, or the
    // panel could find nothing to stand beside.
    ASSERT_TRUE(spinUntil([&] {
        for (const auto& w : windows->onScreenWindows()) {
            if (w.ownerPid == standin.pid() && w.bounds) settings = w.bounds;
        }
        return settings.has_value();
    })) << "the window manager never showed the stand-in";

    showAndWaitForPlacement();
    const auto frame = panelFrame();
    ASSERT_TRUE(frame);
    // With a settings frame ending at x = 980, the panel must start at 996.
    EXPECT_EQ(frame->x, settings->maxX() + 16);
    // One pixel of tolerance, since centring an odd height difference leaves half a pixel.
    EXPECT_NEAR(frame->midY(), settings->midY(), 1.0);
    EXPECT_EQ(QtTestApp::takeWarnings(), std::vector<std::string>{});
}

TEST_F(GuidePanelX11Test, WithoutOneItStands24FromTheRightEdge) {
    showAndWaitForPlacement();
    const auto frame = panelFrame();
    ASSERT_TRUE(frame);
    const QRect visible = QGuiApplication::primaryScreen()->availableGeometry();
    // Computed from x and width because QRect::right() is one less than the true edge. An
    // available area 1920 wide starting at 0 puts the panel's right edge at 1896.
    EXPECT_EQ(frame->maxX(), visible.x() + visible.width() - 24);
    EXPECT_NEAR(frame->midY(), visible.y() + visible.height() / 2.0, 1.0);
    // With no settings window to find, the placer must have used up all its attempts before
    // stopping.
    EXPECT_EQ(panel->placer().attemptsMade(), GuidePlacer::kAttempts);
    EXPECT_EQ(QtTestApp::takeWarnings(), std::vector<std::string>{});
}

}  // namespace
