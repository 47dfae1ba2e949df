#pragma once
// The host program: one per user, the controller over the Linux services, the tray and the setup
// window on Qt's event loop, and on SIGTERM or SIGINT the clean-up (held input let go, fitted
// windows put back) before it ends with status 0.
#include <chrono>

#include "app/host/host_options.hpp"
#include "app/host/stop_signals.hpp"

namespace kestrune {

class HostProgram {
  public:
    // A paired host waits this long at launch for the first permission answers before it decides
    // whether the setup window must show.
    static constexpr auto kFirstPermissionsWait = std::chrono::seconds(3);
    // The clean-up after a stop signal gets at most this long.
    static constexpr auto kCleanUpLimit = std::chrono::seconds(3);

    // stop: made before any thread started.
    HostProgram(HostOptions options, StopSignals& stop) : options_(std::move(options)), stop_(stop) {}
    // Runs until a stop signal or the tray's Quit; the exit status.
    int run(char* programName);

  private:
    HostOptions options_;
    StopSignals& stop_;
};

}  // namespace kestrune
