#pragma once
// What the controller reaches of the rest of the host, each behind a small interface so tests can
// record every call in one log. The Linux composition (app/linux) fills them with the real services.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/permission_reader.hpp"
#include "app/remote_access/remote_access.hpp"
#include "base/bytes.hpp"
#include "pairing/host_identity.hpp"
#include "platform/battery_source.hpp"
#include "protocol/host_info.hpp"
#include "protocol/host_records.hpp"
#include "remote/port_mapping_state.hpp"
#include "session/peer_connection.hpp"

namespace kestrune {

// The session and pairing listeners (HostServer).
class ControllerServer {
  public:
    virtual ~ControllerServer() = default;
    using PeerHandler = std::function<void(std::shared_ptr<PeerConnection>)>;
    PeerHandler onClient;
    PeerHandler onPairingClient;
    std::function<void()> onPairingAttemptFailed;
    std::function<void(std::uint16_t)> onPortChange;
    std::function<void()> onPairingPortChange;

    virtual void start(const HostIdentity& identity, const std::string& hostName) = 0;
    // The pairing listener, keyed by the code.
    virtual void startPairing(const std::string& code, const std::string& hostID,
                              const std::string& hostName) = 0;
    virtual void stopPairing() = 0;
    virtual std::uint16_t port() const = 0;
    virtual std::optional<std::uint16_t> pairingPort() const = 0;
};

// KeepAwake.
class PowerKeeper {
  public:
    virtual ~PowerKeeper() = default;
    virtual void setEnabled(bool enabled) = 0;
    virtual void update() = 0;
    virtual bool isPluggedIn() const = 0;
};

// The remote-access duties (RemoteAccess): the port mapper driven from the setting and the
// listener's port, the addresses shared with the phone and published in the host record.
class RemoteAccessPort {
  public:
    virtual ~RemoteAccessPort() = default;
    // The phone should be told welcome again.
    std::function<void()> onWelcome;
    // The mapping state, IPv6 reachability, Tailscale address or shared list changed.
    std::function<void()> onChange;

    virtual std::vector<HostAddress> sharedAddresses() const = 0;
    virtual RemoteAccessInfo remoteAccessInfo() const = 0;
    virtual void refreshSharedAddresses(bool force) = 0;
    virtual void refreshTailscaleAddress() = 0;
    virtual void serverPortChanged() = 0;
    virtual void applyRemoteAccess() = 0;
    // At exit: done runs once the routers were asked to delete the mappings.
    virtual void terminate(std::function<void()> done) = 0;
    virtual PortMappingState remoteAccessState() const = 0;
    virtual IPv6Reachability ipv6Reachability() const = 0;
    virtual std::optional<std::string> tailscaleAddress() const = 0;
};

// The status sources: MacSystemInfo, the CPU meter, the frontmost app, NowPlayingReader.
class StatusSources {
  public:
    virtual ~StatusSources() = default;
    virtual std::optional<BatteryState> battery() = 0;
    // The busy fraction since the previous sample.
    virtual double sampleCPU() = 0;
    virtual double memoryUsage() = 0;
    virtual HostCapabilities capabilities() = 0;
    virtual MacModel model() = 0;
    virtual std::optional<std::string> frontmostAppName() = 0;
    // Starts a refresh and returns what the last one found.
    virtual std::optional<MacStatus::NowPlaying> nowPlaying() = 0;
};

// A window made on first show: the pairing code panel, the permission guide, the setup window.
class HostPanel {
  public:
    virtual ~HostPanel() = default;
    virtual void show() = 0;
    virtual void close() = 0;
};

// The login item's one-time set-up.
class LoginItemSetup {
  public:
    virtual ~LoginItemSetup() = default;
    virtual void setUpOnce() = 0;
};

}  // namespace kestrune
