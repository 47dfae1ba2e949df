#pragma once
// The host's one central object: owns the services it is given, loads the identity, starts the
// session listener, keeps the settings, accepts sessions and keeps the one primary client, and wires
// the services' change callbacks to that client. Main executor only; the views read its fields and
// are told through onFieldChange when one of them takes a different value.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/controller/controller_session.hpp"
#include "app/controller/host_ports.hpp"
#include "app/host_permissions.hpp"
#include "app/poll_loop.hpp"
#include "app/settings/host_settings.hpp"
#include "base/executor.hpp"
#include "pairing/pairing_exchange.hpp"
#include "pairing/pairing_window.hpp"
#include "services/system/system_controls.hpp"

namespace kestrune {

class UpdateChecker;

// Everything the controller is built from, in the order the host creates it.
struct HostDeps {
    Executor* main = nullptr;
    std::shared_ptr<ControllerServer> server;
    SessionFactory makeSession;
    // The services every session shares; the controller fills the closures.
    HostServices services;
    // A new SystemControls for each session (around the same injector).
    std::function<std::shared_ptr<SystemControls>()> makeSystemControls;
    // Made at start-up with the controller's answers to its questions.
    std::function<std::shared_ptr<RemoteAccessPort>(RemoteAccessOwner)> makeRemoteAccess;
    std::shared_ptr<StatusSources> status;
    std::shared_ptr<PowerKeeper> keepAwake;
    std::shared_ptr<UpdateChecker> updates;  // may be null
    // The user's decision on a pairing (the confirmation panel or its stand-in).
    std::shared_ptr<PairingConfirmation> confirmation;
    std::shared_ptr<HostPanel> permissionGuide;
    std::shared_ptr<HostPanel> codePanel;
    std::shared_ptr<PermissionReader> permissions;
    std::shared_ptr<LoginItemSetup> loginItem;
    std::shared_ptr<SettingsStore> settings;
    std::function<HostIdentity()> loadIdentity;
    // Stores a forget-all's new identity; false when the store did not take it.
    std::function<bool(const HostIdentity&)> saveIdentity;
    // The interfaces the pairing invite lists.
    std::function<std::vector<LocalInterface>()> interfaces;
    // Six digits; null: the secure random code.
    std::function<std::string()> makePairingCode;
    std::function<std::string()> hostName;
    std::function<bool()> detectApplicationsFolder;
};

class HostController final : public PollDuties, public std::enable_shared_from_this<HostController> {
  public:
    static constexpr std::chrono::seconds kFirstPairingWindow{1800};

    // Keeps the services; nothing runs until start().
    static std::shared_ptr<HostController> create(HostDeps deps);
    // The start-up: identity, host name, settings, keep-awake, wiring, listener, permissions, login
    // item, poll loop, activation observer and, unpaired, the first pairing window.
    void start();

    // The name of an observed field each time it takes a different value (and for the session list
    // and the primary client on every change).
    std::function<void(std::string_view field)> onFieldChange;

    // Sessions.
    void acceptSession(std::shared_ptr<PeerConnection> peer);
    void sessionSaidHello(const std::shared_ptr<ControllerSession>& session, const std::string& name,
                          bool isQuickAction);
    void sessionClosed(const std::shared_ptr<ControllerSession>& session);
    HostServices makeServices();
    HostInfo hostInfo();
    MacStatus status();

    // The six settings: every assignment writes and runs its side effects; only a change notifies.
    void setPairedDeviceCount(std::int64_t count);
    void setAllowsScreenSharing(bool allows);
    void setAllowsRemoteAccess(bool allows);
    void setKeepsAwakeWhenPluggedIn(bool keeps);
    void setSharesClipboard(bool shares);
    void setAllowsUnlock(bool allows);
    // The phone's request, as the session's gates allowed it.
    void setRemoteAccess(bool allows) { setAllowsRemoteAccess(allows); }

    // Pairing: the window (code, end, attempts, invite) and the exchange with its one decision.
    struct WindowRequest {
        std::chrono::seconds duration{0};
        bool untilClosed = false;
        bool resetAttempts = true;
        bool showCodePanel = true;
    };
    void openPairingWindow(const WindowRequest& request);
    void closePairing();
    // After the user confirmed forgetting every phone.
    void forgetAllDevices();
    // The user's answer to the pending pairing.
    void resolvePendingDecision(bool allow);
    std::optional<PairingInvite> pairingInvite() const;
    const PairingWindow& pairingWindow() const { return *pairingWindow_; }
    const PairingExchange& pairingExchange() const { return *pairingExchange_; }

    // Remote access and the shared addresses.
    void applyRemoteAccess();
    std::vector<HostAddress> sharedAddresses() const;
    RemoteAccessInfo remoteAccessInfo() const;
    // The termination clean-up's part: done runs once the router mappings were released.
    void releaseRemoteAccess(std::function<void()> done);

    // Permissions: re-read at start-up, from the poll loop and when the desktop's answers change.
    void refreshPermissions() override;
    // The user is sent to the permission's settings page, then shown the guide.
    void openPermissionSettings(Permission permission);
    // The user is asked for the permission, the set is read again, then the guide is shown.
    void requestPermission(Permission permission);
    // 0 to 2 for the tray icon: a missing permission, no paired phone.
    int attentionCount() const;

    // The poll loop's duties.
    bool allPermissionsGranted() const override { return permissions_.allGranted(); }
    void tickClient() override;
    void refreshTailscaleAddress() override;
    void refreshSharedAddresses(bool force) override;
    void updateKeepAwake() override;
    void checkForUpdateIfDue() override;
    void sampleCPU() override;

    // Fields.
    const std::optional<std::string>& connectedDeviceName() const { return connectedDeviceName_; }
    const PermissionSet& grantedPermissions() const { return permissions_.granted(); }
    const PermissionSet& askedPermissions() const { return permissions_.asked(); }
    std::int64_t pairedDeviceCount() const { return settings_.pairedDeviceCount; }
    bool allowsScreenSharing() const { return settings_.allowsScreenSharing; }
    bool allowsRemoteAccess() const { return settings_.allowsRemoteAccess; }
    PortMappingState remoteAccessState() const {
        return remote_ ? remote_->remoteAccessState() : PortMappingState{};
    }
    IPv6Reachability ipv6Reachability() const {
        return remote_ ? remote_->ipv6Reachability() : IPv6Reachability{};
    }
    std::optional<std::string> tailscaleAddress() const {
        return remote_ ? remote_->tailscaleAddress() : std::nullopt;
    }
    bool keepsAwakeWhenPluggedIn() const { return settings_.keepsAwakeWhenPluggedIn; }
    bool isPluggedIn() const { return isPluggedIn_; }
    bool allowsUnlock() const { return settings_.allowsUnlock; }
    bool sharesClipboard() const { return settings_.sharesClipboard; }
    bool isInApplicationsFolder() const { return isInApplicationsFolder_; }
    const std::string& hostName() const { return hostName_; }
    const HostIdentity& identity() const { return identity_; }
    std::int64_t tick() const { return loop_ ? loop_->tick() : 0; }
    // Null until start().
    PollLoop* pollLoop() const { return loop_.get(); }
    std::int64_t pairingRevision() const { return pairingWindow_ ? pairingWindow_->pairingRevision() : 0; }
    const std::optional<std::string>& pairingCode() const;
    const std::optional<WallClock::time_point>& pairingEndsAt() const;
    const std::optional<PendingPairing>& pendingPairing() const;
    const std::shared_ptr<ControllerSession>& client() const { return client_; }
    const std::vector<std::shared_ptr<ControllerSession>>& sessions() const { return sessions_; }
    bool hasActivationObserver() const { return activationObserver_; }
    const HostDeps& deps() const { return deps_; }

    explicit HostController(HostDeps deps);  // use create()

  private:
    void makePairing();
    void makeRemoteAccess();
    void wireServer();
    void wireServices();
    void observeActivation();
    void writeSetting(const std::string& key, nlohmann::json value);
    void applyKeepAwake();
    template <class T>
    void assign(T& field, T value, std::string_view name) {
        if (field == value) return;
        field = std::move(value);
        notify(name);
    }
    void notify(std::string_view field);

    HostDeps deps_;
    Executor& main_;
    std::optional<std::string> connectedDeviceName_;
    HostPermissions permissions_;
    HostSettings settings_;
    std::shared_ptr<RemoteAccessPort> remote_;
    bool isPluggedIn_ = true;
    bool isInApplicationsFolder_ = false;
    std::string hostName_;
    HostIdentity identity_;
    std::shared_ptr<PairingWindow> pairingWindow_;
    std::shared_ptr<PairingExchange> pairingExchange_;
    std::shared_ptr<ControllerSession> client_;
    std::vector<std::shared_ptr<ControllerSession>> sessions_;
    std::shared_ptr<PollLoop> loop_;
    bool activationObserver_ = false;
    bool started_ = false;
};

}  // namespace kestrune
