#pragma once
// Stand-ins for the views and steps not built yet: the pairing window and exchange, the pairing code
// and confirmation panels and the setup window. They only log; pairing peers are turned away, since
// nothing could answer them.
#include <string>

#include "app/controller/host_ports.hpp"

namespace kestrune {

class LoggingPairing final : public PairingCoordinator {
  public:
    void openWindow(const WindowRequest& request) override;
    void acceptPeer(std::shared_ptr<PeerConnection> peer) override;
    void attemptFailed() override;
};

class LoggingPanel final : public HostPanel {
  public:
    explicit LoggingPanel(std::string name) : name_(std::move(name)) {}
    void show() override;
    void close() override;

  private:
    std::string name_;
};

}  // namespace kestrune
