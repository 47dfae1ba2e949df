#include "app/controller/logging_stand_ins.hpp"

#include "base/logger.hpp"

namespace kestrune {

void LoggingPairing::openWindow(const WindowRequest& request) {
    hostLog().notice(request.untilClosed
                         ? std::string("Pairing window asked for until closed; pairing is not available yet")
                         : "Pairing window asked for " + std::to_string(request.duration.count()) +
                               " s; pairing is not available yet");
}

void LoggingPairing::acceptPeer(std::shared_ptr<PeerConnection> peer) {
    hostLog().notice("Pairing connection turned away; pairing is not available yet");
    if (peer) peer->cancel();
}

void LoggingPairing::attemptFailed() {
    hostLog().notice("Pairing attempt failed");
}

void LoggingPanel::show() {
    hostLog().info("The " + name_ + " is not available yet");
}

void LoggingPanel::close() {}

}  // namespace kestrune
