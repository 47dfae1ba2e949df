#pragma once
// The one place the host's Linux services are made and handed to the controller: X11 input, capture
// and windows, PulseAudio, logind, MPRIS, Avahi, the router clients, the secret store and the
// settings file, with their production values. Tests never build it; tools that run a whole host
// on a private display do, with the options below pointing everything outward at nothing.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/controller/host_controller.hpp"
#include "app/linux/linux_remote_access_environment.hpp"
#include "base/expected.hpp"

namespace kestrune {

struct LinuxHostOptions {
    std::string display;  // empty: $DISPLAY
    std::uint16_t sessionPort = 51870;
    std::string listenAddress;  // empty: every interface
    bool advertise = true;      // DNS-SD through Avahi
    bool routerMapping = true;  // remote access through the home router
    // The router clients' endpoints and the host record's folder; none: the build's settings and the
    // folder beside the identity.
    std::optional<RemoteAccessEndpoints> remoteAccessEndpoints;
    std::optional<std::string> remoteAccessRecordFolder;
    bool checksForUpdates = true;
    // None: the identity from the user's secret store, the name from machine-info and the settings
    // file under XDG_CONFIG_HOME.
    std::function<HostIdentity()> identity;
    std::optional<std::string> hostName;
    std::shared_ptr<SettingsStore> settings;
    // The pairing decision; none: asked on the terminal.
    std::shared_ptr<PairingConfirmation> confirmation;
    // Forget-all's new identity; none: into the user's secret store (ignored with identity above).
    std::function<bool(const HostIdentity&)> saveIdentity;
    // Six-digit pairing codes; none: random.
    std::function<std::string()> makePairingCode;
    // The window launch and a second start show; none: one that only logs.
    std::shared_ptr<HostPanel> setupWindow;
};

class LinuxHost {
  public:
    // The services and the controller (not started); fails when the X display cannot be used.
    static Expected<std::unique_ptr<LinuxHost>, std::string> open(Executor& main, LinuxHostOptions options);
    ~LinuxHost();
    LinuxHost(const LinuxHost&) = delete;
    LinuxHost& operator=(const LinuxHost&) = delete;

    HostController& controller() { return *controller_; }
    // The setup window the program shows at launch or on a second start (a stand-in until it exists).
    HostPanel& setupWindow();
    // The termination clean-up: held input let go, the sessions closed, fitted windows put back and
    // the router mappings released.
    void shutDown(std::function<void()> done);

    struct Parts;
    explicit LinuxHost(std::unique_ptr<Parts> parts);

  private:
    std::unique_ptr<Parts> parts_;
    std::shared_ptr<HostController> controller_;
};

}  // namespace kestrune
