// The guide's QML on Qt's offscreen platform: every fixture loads without a single warning, shows
// the model's texts and sections, and its controls call the right actions. Then the panel object:
// made once, reused, placed by its attempts.
#include <gtest/gtest.h>

#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QScreen>

#include "base/manual_executor.hpp"
#include "ui/qt/fake_host_actions.hpp"
#include "ui/qt/host_bridge.hpp"
#include "ui/qt/permission_guide_panel.hpp"
#include "ui/qt/qt_test_app.hpp"

using namespace kestrune;
using namespace kestrune::testing;
using namespace std::chrono_literals;

namespace {

using P = Permission;

class GuideQmlTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        QtTestApp::get("offscreen");
        bridge = new HostBridge(actions);
        HostBridge::registerSingleton(bridge);
        engine = new QQmlEngine;
    }
    static void TearDownTestSuite() {
        delete engine;
        delete bridge;
        engine = nullptr;
        bridge = nullptr;
    }
    void SetUp() override {
        QtTestApp::takeWarnings();
        actions.calls.clear();
        bridge->setSnapshot({});
        bridge->onCloseGuide = [this] { ++closes; };
    }

    // Loads the guide for a fixture and checks that Qt said nothing.
    std::unique_ptr<QQuickView> load(P permission, PermissionSet granted) {
        bridge->setGuidePermission(permission);
        bridge->setSnapshot({granted, {}});
        auto view = std::make_unique<QQuickView>(engine, nullptr);
        view->setResizeMode(QQuickView::SizeViewToRootObject);
        view->setSource(QUrl("qrc:/kestrune/ui/Guide.qml"));
        view->show();
        QCoreApplication::processEvents();
        EXPECT_EQ(view->status(), QQuickView::Ready);
        EXPECT_EQ(QtTestApp::takeWarnings(), std::vector<std::string>{});
        return view;
    }
    static QQuickItem* item(QQuickView& view, const char* name) {
        auto* found = view.rootObject()->findChild<QQuickItem*>(name);
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    static std::string text(QQuickView& view, const char* name) {
        auto* i = item(view, name);
        return i ? i->property("text").toString().toStdString() : "";
    }
    static bool shown(QQuickView& view, const char* name) {
        auto* i = item(view, name);
        return i && i->isVisible();
    }
    static void click(QQuickView& view, const char* name) {
        if (auto* i = item(view, name)) QMetaObject::invokeMethod(i, "clicked");
    }

    static inline FakeHostActions actions;
    static inline HostBridge* bridge = nullptr;
    static inline QQmlEngine* engine = nullptr;
    int closes = 0;
};

TEST_F(GuideQmlTest, FixturesLoadWithoutWarningsAndShowTheModel) {
    struct Case {
        P permission;
        PermissionSet granted;
        const char* title;
        const char* subtitle;
        bool done, hint, restart;
        const char* doneButton;
    };
    const Case cases[] = {
        {P::accessibility,
         {},
         "Turn on Kestrune Host",
         "System Settings \u203a Accessibility",
         false,
         false,
         false,
         ""},
        {P::screenRecording,
         {P::accessibility},
         "Turn on Kestrune Host",
         "System Settings \u203a Screen & System Audio Recording",
         false,
         true,
         false,
         ""},
        {P::localNetwork,
         {},
         "Turn on Kestrune Host",
         "System Settings \u203a Local Network",
         false,
         true,
         true,
         ""},
        {P::screenRecording,
         {P::accessibility, P::screenRecording},
         "All set",
         "Screen Recording is allowed.",
         true,
         false,
         false,
         "Next: Local Network"},
        {P::localNetwork,
         {P::accessibility, P::screenRecording, P::localNetwork},
         "All set",
         "Local Network is allowed.",
         true,
         false,
         false,
         "Done"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.subtitle);
        auto view = load(c.permission, c.granted);
        ASSERT_TRUE(view->rootObject());
        EXPECT_EQ(text(*view, "title"), c.title);
        EXPECT_EQ(text(*view, "subtitle"), c.subtitle);
        EXPECT_EQ(shown(*view, "steps"), !c.done);
        EXPECT_EQ(shown(*view, "footer"), !c.done);
        EXPECT_EQ(shown(*view, "hint"), c.hint);
        EXPECT_EQ(shown(*view, "restart"), c.restart);
        EXPECT_EQ(shown(*view, "doneRow"), c.done);
        if (c.done) {
            EXPECT_EQ(text(*view, "doneButton"), c.doneButton);
        }
        EXPECT_EQ(view->width(), 404);
        EXPECT_EQ(item(*view, "title")->property("textFormat").toInt(), Qt::PlainText);
    }
}

TEST_F(GuideQmlTest, ControlsCallTheirActions) {
    auto view = load(P::localNetwork, {});
    click(*view, "openSettings");
    click(*view, "restart");
    click(*view, "close");
    EXPECT_EQ(actions.calls, (std::vector<std::string>{"settings Local Network", "relaunch"}));
    EXPECT_EQ(closes, 1);

    // Granted while open: the content switches in place and Next asks for the next missing one.
    actions.calls.clear();
    bridge->setSnapshot({{P::localNetwork}, {}});
    QCoreApplication::processEvents();
    EXPECT_EQ(text(*view, "doneButton"), "Next: Accessibility");
    click(*view, "doneButton");
    EXPECT_EQ(actions.calls, (std::vector<std::string>{"request Accessibility"}));

    bridge->setSnapshot({{P::localNetwork, P::accessibility, P::screenRecording}, {}});
    QCoreApplication::processEvents();
    click(*view, "doneButton");
    EXPECT_EQ(closes, 2);
    EXPECT_EQ(QtTestApp::takeWarnings(), std::vector<std::string>{});
}

TEST_F(GuideQmlTest, ThePanelIsMadeOnceAndPlacedBesideTheSettingsWindow) {
    ManualExecutor executor;
    std::vector<WindowListEntry> list;
    int listings = 0;
    PermissionGuidePanel::Options options;
    options.engine = engine;
    options.listWindows = [&](std::function<void(GuidePlacer::WindowList)> done) {
        ++listings;
        executor.post([done, list] { done(list); });
    };
    options.isSettingsApp = [](std::int32_t, const WindowListEntry& e) { return isDesktopSettingsWindow(e); };
    auto panel = PermissionGuidePanel::create(executor, *bridge, options);

    panel->show(P::screenRecording);
    executor.runUntilIdle();
    QQuickView* view = panel->panel();
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(QtTestApp::takeWarnings(), std::vector<std::string>{});
    EXPECT_EQ(text(*view, "subtitle"), "System Settings \u203a Screen & System Audio Recording");
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_EQ(view->x() + view->width(), screen.right() + 1 - 24)
        << "no settings window: 24 from the right edge";
    EXPECT_EQ(view->y(), std::lround(screen.y() + screen.height() / 2.0 - view->height() / 2.0)) << "centred";

    // A settings window shows up: the panel goes beside it, once.
    WindowListEntry settings;
    settings.ownerPid = 99;
    settings.layer = 0;
    settings.hasBounds = true;
    settings.x = 40;
    settings.y = 60;
    settings.width = 300;
    settings.height = 400;
    settings.resourceName = "gnome-control-center";
    list = {settings};
    executor.advance(250ms);
    EXPECT_EQ(view->x(), 40 + 300 + 16);
    EXPECT_FALSE(panel->placer().running());

    // Another show reuses the same panel and switches its content.
    panel->hide();
    EXPECT_FALSE(view->isVisible());
    panel->show(P::localNetwork);
    executor.runUntilIdle();
    EXPECT_EQ(panel->panel(), view);
    EXPECT_TRUE(view->isVisible());
    EXPECT_EQ(panel->model().permission(), P::localNetwork);
    EXPECT_EQ(text(*view, "subtitle"), "System Settings \u203a Local Network");

    // The guide's close button hides it through the panel object.
    click(*view, "close");
    EXPECT_FALSE(view->isVisible());
    EXPECT_FALSE(panel->placer().running());
    EXPECT_EQ(QtTestApp::takeWarnings(), std::vector<std::string>{});
}

TEST(DesktopSettingsWindow, KnownSettingsAppsByEitherClassName) {
    const auto entry = [](std::string name, std::string cls) {
        WindowListEntry e;
        e.resourceName = std::move(name);
        e.resourceClass = std::move(cls);
        return e;
    };
    EXPECT_TRUE(isDesktopSettingsWindow(entry("gnome-control-center", "Gnome-control-center")));
    EXPECT_TRUE(isDesktopSettingsWindow(entry("", "systemsettings")));
    EXPECT_TRUE(isDesktopSettingsWindow(entry("xfce4-settings-manager", "")));
    EXPECT_FALSE(isDesktopSettingsWindow(entry("xterm", "XTerm")));
    EXPECT_FALSE(isDesktopSettingsWindow(entry("gnome-control-center-helper", "")));
}

}  // namespace
