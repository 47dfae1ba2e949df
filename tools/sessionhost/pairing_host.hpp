#pragma once
// Pairing for the session test host, composed as the controller will compose it: the pairing window
// (its first code read from a file, later codes random), the exchange, and the decision asked on
// standard input. Reports on standard output, one line each: "pairing PORT" when the pairing listener
// is ready, "attempts N" after a wrong code, "pairing closed", "paired N" and "forgot" after forget-all.
// The codes, keys and the secret are never printed.
#include <functional>
#include <memory>
#include <string>

#include "base/executor.hpp"
#include "pairing/host_identity.hpp"
#include "pairing/pairing_exchange.hpp"
#include "pairing/pairing_window.hpp"
#include "session/host_server.hpp"

namespace kestrune::tools {

class PairingHost {
  public:
    struct Wiring {
        std::shared_ptr<HostServer> server;
        std::string hostName;
        HostIdentity identity;
        std::string firstCode;
        // Closes every session (forget-all).
        std::function<void()> closeSessions;
    };
    PairingHost(Executor& main, Wiring wiring);
    // Opens the window until closed with the first code.
    void open();
    void forgetAllDevices() { window_->forgetAllDevices(); }

  private:
    void report();

    Executor& main_;
    Wiring wiring_;
    int pairedDeviceCount_ = 0;
    int reportedAttempts_ = 0;
    bool reportedOpen_ = false;
    std::shared_ptr<PairingWindow> window_;
    std::shared_ptr<PairingExchange> exchange_;
};

}  // namespace kestrune::tools
