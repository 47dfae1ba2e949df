// The phone's input and actions, after the gates of ClientSession::handle: pointer, scroll and typed
// text through the injector, system actions, volume, status, unlock and remote access.
#include <string>

#include "base/logger.hpp"
#include "session/client_session.hpp"
#include "session/pointer_mapping.hpp"
#include "session/scroll_wheel.hpp"

namespace kestrune {
namespace {

// The longest prefix of at most limit bytes that ends on a whole UTF-8 sequence.
std::size_t utf8PrefixLength(const std::string& text, std::size_t limit) {
    if (text.size() <= limit) return text.size();
    std::size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return end;
}

}  // namespace

void ClientSession::pointerMove(double dx, double dy) {
    auto& injector = services_.injector;
    if (!injector) return;
    const Point location = injector->pointerLocation();
    injector->movePointer({location.x + dx, location.y + dy}, {dx, dy});
    schedulePointerReport();
}

void ClientSession::pointerPlace(double x, double y, bool tap) {
    auto& injector = services_.injector;
    if (!injector || !services_.streamer) return;
    // Nothing streamed: the phone shows nothing to point at.
    const auto point = pointInStreamedArea(services_.streamer->displayBounds(), x, y);
    if (!point) return;
    injector->movePointer(*point, {});
    if (tap) injector->click(MouseButton::left);
    schedulePointerReport();
}

void ClientSession::scroll(const ScrollEvent& event) {
    auto& injector = services_.injector;
    if (!injector) return;
    auto wheel = scrollWheelEvent(event);
    if (!wheel) return;
    wheel->flags = injector->eventFlags({}, std::nullopt);
    injector->poster().postScroll(*wheel);
}

void ClientSession::typeText(const std::string& text) {
    if (!services_.injector) return;
    const std::size_t typed = utf8PrefixLength(text, kTypedTextLimit);
    if (typed < text.size())
        hostLog().notice("typed text cut to " + std::to_string(typed) + " bytes; " +
                         std::to_string(text.size() - typed) + " bytes dropped");
    services_.injector->postUnicodeText(std::string_view(text).substr(0, typed));
}

void ClientSession::performSystemAction(const SystemAction& action) {
    if (services_.systemControls) services_.systemControls->perform(action);
    // What the action changed (volume, mute, caps lock, lock) reaches the phone before the next tick.
    std::weak_ptr<ClientSession> weak = shared_from_this();
    main_.after(kSystemActionFollowUp, [weak] {
        if (auto session = weak.lock()) session->sendHostStateIfChanged();
    });
}

void ClientSession::setVolume(double value) {
    if (services_.audio) services_.audio->setVolume(value);
}

void ClientSession::sendStatus() {
    if (services_.status) send(control::Status{services_.status()});
}

void ClientSession::unlock(SecureString password) {
    if (!isPrimary) return;
    if (!services_.allowsUnlock || !services_.allowsUnlock()) return;
    if (!services_.screenLock || !services_.screenLock->isLocked()) return;
    if (!isOnLocalNetwork()) return;
    // The task holds the only copy; the message's is wiped when it goes.
    auto held = std::make_shared<SecureString>(std::move(password));
    std::weak_ptr<ClientSession> weak = shared_from_this();
    main_.post([weak, held] {
        if (auto session = weak.lock()) session->performUnlock(std::move(*held));
    });
}

void ClientSession::performUnlock(SecureString password) {
    if (!services_.screenLock) return;
    std::weak_ptr<ClientSession> weak = shared_from_this();
    services_.screenLock->unlock(std::move(password), services_.injector, [weak](bool) {
        if (auto session = weak.lock()) session->sendHostStateIfChanged();
    });
}

void ClientSession::setRemoteAccess(bool on) {
    if (!isPrimary || !isOnLocalNetwork()) return;
    if (services_.setRemoteAccess) services_.setRemoteAccess(on);
}

bool ClientSession::isOnLocalNetwork() {
    if (!services_.connectionPath || !services_.isLocalHost) return false;
    const auto path = services_.connectionPath(peer_->connection());
    if (!path) return false;
    // Wi-Fi or wired only: a tunnel's peer may have a private address that is not on this network.
    if (!isEthernetOrWiFi(path->kind)) return false;
    return services_.isLocalHost(path->remoteHost);
}

void ClientSession::schedulePointerReport() {
    if (!isPrimary || pointerReport_.pending()) return;
    std::weak_ptr<ClientSession> weak = shared_from_this();
    pointerReport_ = main_.after(kPointerReportDelay, [weak] {
        if (auto session = weak.lock()) session->sendPointerReport();
    });
}

void ClientSession::sendPointerReport() {
    pointerReport_ = {};
    if (!services_.streamer || !services_.injector) return;
    const auto location = services_.injector->poster().pointerLocation();
    if (!location) return;
    const auto fraction = pointerFraction(services_.streamer->displayBounds(), *location);
    if (!fraction || !isReportableChange(lastPointerReport_, *fraction)) return;
    lastPointerReport_ = *fraction;
    send(control::PointerPosition{fraction->x, fraction->y});
}

}  // namespace kestrune
