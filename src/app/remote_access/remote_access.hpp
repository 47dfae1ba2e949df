#pragma once
// The controller's remote-access duties: keeps the port mapper running while the user allows remote
// access and the session listener has a port, shares the address list with the phone and publishes
// it in the cloud host record when it changes. The controller keeps the setting, the listener, the
// identity and the sessions; it is asked for them through the owner's functions and told through
// the callbacks. Main executor only.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/remote_access/shared_addresses.hpp"
#include "base/executor.hpp"
#include "platform/net_source.hpp"
#include "remote/key_value_store.hpp"
#include "remote/port_mapper.hpp"

namespace kestrune {

// What the owner answers when asked; read afresh on every use.
struct RemoteAccessOwner {
    std::function<bool()> allowsRemoteAccess;
    std::function<std::uint16_t()> serverPort;  // 0 until the session listener is ready
    std::function<std::string()> hostID;
    std::function<std::string()> hostName;
};

class RemoteAccess : public std::enable_shared_from_this<RemoteAccess> {
  public:
    // main, net and cloudStore outlive the object; so does the mapper's environment. Reads the
    // Tailscale address once, and takes over the mapper's onChange.
    static std::shared_ptr<RemoteAccess> create(Executor& main, NetSource& net, KeyValueStore& cloudStore,
                                                std::shared_ptr<PortMapper> mapper, RemoteAccessOwner owner);

    // Computed on every read, from the interfaces as they are now.
    std::vector<HostAddress> sharedAddresses() const;
    RemoteAccessInfo remoteAccessInfo() const;
    bool isReachableAwayFromHome() const;

    // Shares the list when it differs from the last one shared, or always when forced; an empty list
    // is never shared. The poll loop calls it unforced every 5 s and forced every 1800 s.
    void refreshSharedAddresses(bool force);
    // Reads the Tailscale address again (every 5 s, before the unforced refresh); true when it changed.
    bool refreshTailscaleAddress();
    // The mapper's reports come here; public so the owner's tests can play a report.
    void portMappingChanged(const PortMappingState& state);
    // The session listener's onPortChange: the port is read from the owner.
    void serverPortChanged();
    // Starts (or restarts) the mapper for the listener's port while remote access is allowed, stops it
    // when not. The owner's allowsRemoteAccess setter runs it after writing the setting.
    void applyRemoteAccess();
    // The host's clean-up at exit: onReleased runs once the routers were asked to delete the mappings.
    void terminate(std::function<void()> onReleased);

    const PortMappingState& remoteAccessState() const { return remoteAccessState_; }
    const IPv6Reachability& ipv6Reachability() const { return ipv6Reachability_; }
    const std::optional<std::string>& tailscaleAddress() const { return tailscaleAddress_; }
    const std::vector<HostAddress>& lastSharedAddresses() const { return lastSharedAddresses_; }

    // The phone should be told welcome again (when there is a client).
    std::function<void()> onWelcome;
    // One of the four values above changed, for the views.
    std::function<void()> onChange;

  private:
    struct Token {};

  public:
    RemoteAccess(Token, Executor& main, NetSource& net, KeyValueStore& cloudStore,
                 std::shared_ptr<PortMapper> mapper, RemoteAccessOwner owner);

  private:
    RemoteAccessInputs inputs() const;
    void changed();
    void welcome();

    Executor& main_;
    NetSource& net_;
    KeyValueStore& cloudStore_;
    std::shared_ptr<PortMapper> mapper_;
    RemoteAccessOwner owner_;
    PortMappingState remoteAccessState_;
    IPv6Reachability ipv6Reachability_;
    std::optional<std::string> tailscaleAddress_;
    // Only ever holds a non-empty list.
    std::vector<HostAddress> lastSharedAddresses_;
};

}  // namespace kestrune
