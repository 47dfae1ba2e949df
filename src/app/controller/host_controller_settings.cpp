// The six settings' setters: store (notifying only on a change), then on every assignment write the
// key and run the side effects.
#include "app/controller/host_controller.hpp"

namespace kestrune {

void HostController::writeSetting(const std::string& key, nlohmann::json value) {
    deps_.settings->setValue(key, std::move(value));
}

void HostController::applyKeepAwake() {
    deps_.keepAwake->setEnabled(settings_.keepsAwakeWhenPluggedIn);
    deps_.keepAwake->update();
    assign(isPluggedIn_, deps_.keepAwake->isPluggedIn(), "isPluggedIn");
}

void HostController::setPairedDeviceCount(std::int64_t count) {
    assign(settings_.pairedDeviceCount, count, "pairedDeviceCount");
    writeSetting(settings_key::pairedDeviceCount, count);
}

void HostController::setAllowsScreenSharing(bool allows) {
    assign(settings_.allowsScreenSharing, allows, "allowsScreenSharing");
    writeSetting(settings_key::allowsScreenSharing, allows);
    auto client = client_;
    if (!client) return;
    client->sendWelcome();
    // A running stream stops, a refused one starts.
    if (auto last = client->lastStreamRequest()) client->handleStream(*last, true);
}

void HostController::setAllowsRemoteAccess(bool allows) {
    assign(settings_.allowsRemoteAccess, allows, "allowsRemoteAccess");
    writeSetting(settings_key::allowsRemoteAccess, allows);
    applyRemoteAccess();
    if (auto client = client_) client->sendWelcome();
}

void HostController::setKeepsAwakeWhenPluggedIn(bool keeps) {
    assign(settings_.keepsAwakeWhenPluggedIn, keeps, "keepsAwakeWhenPluggedIn");
    writeSetting(settings_key::keepsAwakeWhenPluggedIn, keeps);
    applyKeepAwake();
}

void HostController::setSharesClipboard(bool shares) {
    assign(settings_.sharesClipboard, shares, "sharesClipboard");
    writeSetting(settings_key::sharesClipboard, shares);
}

void HostController::setAllowsUnlock(bool allows) {
    assign(settings_.allowsUnlock, allows, "allowsUnlock");
    writeSetting(settings_key::allowsUnlock, allows);
}

}  // namespace kestrune
