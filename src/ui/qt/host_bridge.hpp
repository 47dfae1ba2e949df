#pragma once
// What the views see of the controller: the models computed from the latest snapshot, and the
// actions they may call. Registered once as the QML singleton Host (import Kestrune).
#include <QObject>

#include <functional>

#include "ui/core/host_actions.hpp"
#include "ui/core/ui_snapshot.hpp"
#include "ui/qt/guide_view.hpp"

namespace kestrune {

class HostBridge : public QObject {
    Q_OBJECT
    Q_PROPERTY(kestrune::GuideView* guide READ guide CONSTANT)
  public:
    // actions must outlive the bridge.
    explicit HostBridge(HostActions& actions, QObject* parent = nullptr);

    // Makes this bridge the Host singleton. Call once, before the one QML engine that all views
    // share loads anything.
    static void registerSingleton(HostBridge* bridge);

    void setSnapshot(const UiSnapshot& snapshot);
    const UiSnapshot& snapshot() const { return snapshot_; }
    void setGuidePermission(Permission permission);
    GuideView* guide() { return &guide_; }

    // The guide's close action; the panel sets it, holding itself weakly.
    std::function<void()> onCloseGuide;

    // The guide's default button: the next missing permission's request, or close.
    Q_INVOKABLE void guideDefaultAction();
    Q_INVOKABLE void openGuideSettings();
    Q_INVOKABLE void closeGuide();
    Q_INVOKABLE void relaunch();

  private:
    void update();

    HostActions& actions_;
    UiSnapshot snapshot_;
    Permission guidePermission_ = Permission::accessibility;
    GuideView guide_;
};

}  // namespace kestrune
