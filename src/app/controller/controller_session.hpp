#pragma once
// What the controller needs of one open session, so it can be given a stand-in in tests. The live
// one wraps a ClientSession (live_session.hpp).
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "protocol/control_message.hpp"
#include "session/host_services.hpp"
#include "session/peer_connection.hpp"

namespace kestrune {

class ControllerSession {
  public:
    virtual ~ControllerSession() = default;

    // Every hello: the cleaned device name and whether it was a quick action.
    std::function<void(const std::string& deviceName, bool isQuickAction)> onHello;
    std::function<void()> onClose;

    virtual void setPrimary(bool primary) = 0;
    virtual bool isPrimary() const = 0;
    virtual void replace(const std::string& by) = 0;
    virtual void close() = 0;
    virtual void sendWelcome() = 0;
    virtual void sendKeyboardLayout(const KeyboardLayoutInfo& layout) = 0;
    virtual void sendActiveApp(const ActiveApp& app) = 0;
    virtual void sendHostStateIfChanged() = 0;
    virtual void sendApps(bool force) = 0;
    virtual void recheckFollowedWindow() = 0;
    virtual void handleStream(std::optional<StreamRequest> request, bool force) = 0;
    virtual std::optional<StreamRequest> lastStreamRequest() const = 0;
    virtual bool watchesApps() const = 0;
    // The once-a-second duties of the primary session.
    virtual void tick() = 0;
};

// Makes the session for a ready peer and installs its peer's event handler.
using SessionFactory =
    std::function<std::shared_ptr<ControllerSession>(std::shared_ptr<PeerConnection>, HostServices)>;

}  // namespace kestrune
