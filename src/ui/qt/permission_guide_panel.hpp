#pragma once
// The permission guide's floating panel: made on the first show and kept for the life of the
// process, shown without taking the focus from the settings window, and placed beside that window
// by the attempts that every show starts.
#include <QPointer>
#include <QQmlEngine>
#include <QQuickView>
#include <QUrl>

#include <memory>

#include "base/executor.hpp"
#include "ui/core/guide_placer.hpp"
#include "ui/core/permission_guide_model.hpp"
#include "ui/qt/host_bridge.hpp"

namespace kestrune {

class PermissionGuidePanel : public std::enable_shared_from_this<PermissionGuidePanel> {
  public:
    struct Options {
        // The process's one QML engine, which every view shares (the Host singleton belongs to one
        // engine). Must outlive the panel.
        QQmlEngine* engine = nullptr;
        QUrl source{QStringLiteral("qrc:/kestrune/ui/Guide.qml")};
        GuidePlacer::ListWindows listWindows;  // relative to the first screen, see BottomLeftSpace
        SettingsAppTest isSettingsApp;
    };

    // bridge must outlive the panel; the Host singleton must be registered before the first show.
    static std::shared_ptr<PermissionGuidePanel> create(Executor& main, HostBridge& bridge, Options options);
    ~PermissionGuidePanel();

    void show(Permission permission);
    void hide();

    const PermissionGuideModel& model() const { return model_; }
    // The panel window once made (for tests and the window flags).
    QQuickView* panel() const { return panel_.get(); }
    const GuidePlacer& placer() const { return *placer_; }

  private:
    class Window;
    PermissionGuidePanel(Executor& main, HostBridge& bridge, Options options);
    void build();

    Executor& main_;
    HostBridge& bridge_;
    Options options_;
    PermissionGuideModel model_;
    std::unique_ptr<QQuickView> panel_;
    std::shared_ptr<Window> window_;
    std::shared_ptr<GuidePlacer> placer_;
};

// The settings windows of the common desktops, by WM_CLASS.
bool isDesktopSettingsWindow(const WindowListEntry& entry);

}  // namespace kestrune
