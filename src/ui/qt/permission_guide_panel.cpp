/*
 * Shows one QML window that is told which permission to guide to, and has it moved next to the
 * settings window. A call to show() updates the model, builds the window if there is none yet,
 * makes it visible and starts the placer; hide() cancels the placer before hiding. The placer is
 * given the window only as an adapter that turns Qt's top-left coordinates into bottom-left ones
 * and back. Model changes and the bridge's close request travel through callbacks set in create().
 */
#include "ui/qt/permission_guide_panel.hpp"

#include <QGuiApplication>
#include <QScreen>

#include <algorithm>
#include <cctype>

#include "ui/core/bottom_left_space.hpp"
#include "ui/qt/window_flags.hpp"

namespace kestrune {

namespace {

Rect rectOf(const QRect& r) {
    return {double(r.x()), double(r.y()), double(r.width()), double(r.height())};
}

// The bottom-left space of the current screen layout (the first screen is Qt's primary one).
BottomLeftSpace currentSpace() {
    // Without a primary screen the space rests on an empty rectangle. The screen is read on each
    // call, so a layout change between two calls is picked up.
    const QScreen* first = QGuiApplication::primaryScreen();
    return BottomLeftSpace(first ? rectOf(first->geometry()) : Rect{});
}

GuideScreen guideScreen(const QScreen* screen, const BottomLeftSpace& space) {
    return {space.fromTopLeft(rectOf(screen->geometry())),
            space.fromTopLeft(rectOf(screen->availableGeometry()))};
}

}  // namespace

// The panel as the placement attempts see it, in the bottom-left space.
class PermissionGuidePanel::Window final : public GuideWindow {
  public:
    explicit Window(QQuickView* view) : view_(view) {}
    double width() const override { return view_ ? view_->width() : 0; }
    double height() const override { return view_ ? view_->height() : 0; }
    GuidePoint origin() const override {
        if (!view_) return {};
        return currentSpace().originOf(rectOf(view_->geometry()));
    }
    bool visible() const override { return view_ && view_->isVisible(); }
    void moveTo(GuidePoint origin) override {
        if (!view_) return;
        // The height is needed because origin names the lower-left corner while setPosition()
        // takes the upper-left one.
        const auto topLeft = currentSpace().topLeftFor(origin, view_->height());
        // Rounds to the nearest pixel, where a bare cast would cut off the fraction: 99.6 becomes
        // 100, not 99.
        view_->setPosition(static_cast<int>(std::lround(topLeft.x)),
                           static_cast<int>(std::lround(topLeft.y)));
    }
    std::vector<GuideScreen> screens() const override {
        const auto space = currentSpace();
        std::vector<GuideScreen> out;
        const auto all = QGuiApplication::screens();
        const QScreen* primary = QGuiApplication::primaryScreen();
        // The primary screen goes first and the loop skips it, so it is listed once whatever its
        // place in Qt's list.
        if (primary) out.push_back(guideScreen(primary, space));
        for (const QScreen* s : all) {
            if (s != primary) out.push_back(guideScreen(s, space));
        }
        return out;
    }
    std::optional<GuideScreen> mainScreen() const override {
        const QScreen* primary = QGuiApplication::primaryScreen();
        if (!primary) return std::nullopt;
        return guideScreen(primary, currentSpace());
    }

  private:
    QPointer<QQuickView> view_;
};

std::shared_ptr<PermissionGuidePanel> PermissionGuidePanel::create(Executor& main, HostBridge& bridge,
                                                                   Options options) {
    auto panel =
        std::shared_ptr<PermissionGuidePanel>(new PermissionGuidePanel(main, bridge, std::move(options)));
    // Both callbacks hold the panel weakly. The model is a member of the panel, so a strong
    // pointer there would keep the panel alive forever, and the bridge outlives the panel.
    std::weak_ptr<PermissionGuidePanel> weak = panel;
    bridge.onCloseGuide = [weak] {
        if (auto self = weak.lock()) self->hide();
    };
    panel->model_.onChange = [weak] {
        if (auto self = weak.lock()) self->bridge_.setGuidePermission(self->model_.permission());
    };
    // onChange reports only what happens after it is set, so the starting permission is passed on
    // by hand.
    bridge.setGuidePermission(panel->model_.permission());
    return panel;
}

PermissionGuidePanel::PermissionGuidePanel(Executor& main, HostBridge& bridge, Options options)
    : main_(main), bridge_(bridge), options_(std::move(options)) {}

PermissionGuidePanel::~PermissionGuidePanel() {
    // No placer exists if the panel was never shown.
    if (placer_) placer_->cancel();
}

void PermissionGuidePanel::build() {
    panel_ = std::make_unique<QQuickView>(options_.engine, nullptr);
    // Floating, undecorated, above other windows; shown without taking the focus, but still able to
    // take keys once the user clicks it (Escape and Return).
    panel_->setFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    panel_->setProperty("_q_showWithoutActivating", true);
    panel_->setResizeMode(QQuickView::SizeViewToRootObject);
    panel_->setColor(Qt::transparent);
    // The root object sizes the view, so the source is set before the height is read for the
    // starting position.
    panel_->setSource(options_.source);
    // Where a new panel starts on other systems: its lower-left corner at the origin. The attempts
    // read that as never placed.
    const auto topLeft = currentSpace().topLeftFor({0, 0}, panel_->height());
    panel_->setPosition(static_cast<int>(topLeft.x), static_cast<int>(topLeft.y));
    window_ = std::make_shared<Window>(panel_.get());
    placer_ = GuidePlacer::create(main_, window_, options_.listWindows, options_.isSettingsApp);
}

void PermissionGuidePanel::show(Permission permission) {
    model_.setPermission(permission);
    if (!panel_) build();
    // Showing a hidden window brings it to the front; one already shown is raised.
    const bool wasVisible = panel_->isVisible();
    panel_->show();
    if (wasVisible) panel_->raise();
    // Must follow show(), because the call returns early for a window that is not visible. It is
    // repeated on every show since a window manager drops such states when a window is withdrawn.
    showOnAllDesktops(*panel_);
    placer_->start();
}

void PermissionGuidePanel::hide() {
    // Cancelled first, so that no pending attempt works on a hidden window. Before the first show
    // both pointers are null and nothing happens.
    if (placer_) placer_->cancel();
    if (panel_) panel_->hide();
}

// Either half of WM_CLASS may match, ignoring case but as a whole: "Systemsettings" matches,
// "systemsettings-helper" does not.
bool isDesktopSettingsWindow(const WindowListEntry& entry) {
    static const char* const kSettingsApps[] = {"gnome-control-center",   "systemsettings",
                                                "xfce4-settings-manager", "cinnamon-settings",
                                                "mate-control-center",    "budgie-control-center"};
    const auto lower = [](std::string s) {
        // The unsigned char parameter matters: std::tolower is undefined for negative values,
        // which a plain char can hold for non-ASCII bytes.
        std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
        return s;
    };
    const auto name = lower(entry.resourceName);
    const auto cls = lower(entry.resourceClass);
    for (const char* app : kSettingsApps) {
        if (name == app || cls == app) return true;
    }
    return false;
}

}  // namespace kestrune
