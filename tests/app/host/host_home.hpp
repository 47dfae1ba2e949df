#pragma once
// A new user's folders for one run of the host program, under a temporary folder: HOME,
// XDG_CONFIG_HOME, XDG_DATA_HOME and XDG_RUNTIME_DIR. The program gets no session bus, so its pairing
// key goes to the private file store, and no sound server; run with --loopback-only it sends nothing
// beyond the loopback interface.
#include <sys/types.h>

#include <chrono>
#include <optional>
#include <set>
#include <string>

#include "support/child_process.hpp"

namespace kestrune::testing {

class HostHome {
  public:
    HostHome();

    // Stores a host identity in the file store the program reads and counts one phone as paired, as
    // a host that paired before would find them; the test phone gets the secret from keyFile().
    // False when either could not be written.
    bool pair();
    const std::string& keyFile() const { return keyFile_; }

    // The environment for the program, on top of the display's.
    SpawnOptions spawnOptions(SpawnOptions display) const;

    const std::string& home() const { return home_; }
    std::string settingsPath() const;
    std::string autostartPath() const;
    std::string file(const std::string& name) const { return dir_.file(name); }

  private:
    TempDir dir_;
    std::string home_, config_, data_, runtime_;
    std::string keyFile_;
};

// The port pid listens on at 127.0.0.1 once it does; none when it ended or timeout passed first.
std::optional<int> loopbackListeningPort(pid_t pid, std::chrono::milliseconds timeout);
// Every port pid listens on at 127.0.0.1 now.
std::set<int> loopbackListeningPorts(pid_t pid);

}  // namespace kestrune::testing
