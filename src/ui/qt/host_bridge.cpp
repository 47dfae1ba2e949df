#include "ui/qt/host_bridge.hpp"

#include <QQmlEngine>

namespace kestrune {

HostBridge::HostBridge(HostActions& actions, QObject* parent) : QObject(parent), actions_(actions) {
    update();
}

void HostBridge::registerSingleton(HostBridge* bridge) {
    qmlRegisterSingletonInstance("Kestrune", 1, 0, "Host", bridge);
}

void HostBridge::setSnapshot(const UiSnapshot& snapshot) {
    snapshot_ = snapshot;
    update();
}

void HostBridge::setGuidePermission(Permission permission) {
    guidePermission_ = permission;
    update();
}

void HostBridge::update() {
    guide_.set(guideViewModel(guidePermission_, snapshot_.grantedPermissions));
}

void HostBridge::guideDefaultAction() {
    const auto& m = guide_.model();
    if (!m.done) return;
    if (m.next) {
        actions_.requestPermission(*m.next);
    } else {
        closeGuide();
    }
}

void HostBridge::openGuideSettings() {
    actions_.openSettings(guidePermission_);
}

void HostBridge::closeGuide() {
    // A copy: the close may replace the hook.
    if (auto close = onCloseGuide) close();
}

void HostBridge::relaunch() {
    actions_.relaunch();
}

}  // namespace kestrune
