#pragma once
// The controller's ports over the host's real services.
#include <memory>

#include "app/controller/host_ports.hpp"
#include "platform/workspace.hpp"
#include "remote/port_mapper.hpp"
#include "services/status/mac_system_info.hpp"
#include "services/status/now_playing_reader.hpp"
#include "services/system/keep_awake.hpp"
#include "session/host_server.hpp"

namespace kestrune {

class LiveServer final : public ControllerServer {
  public:
    explicit LiveServer(std::shared_ptr<HostServer> server);
    void start(const HostIdentity& identity, const std::string& hostName) override;
    void startPairing(const std::string& code, const std::string& hostID,
                      const std::string& hostName) override {
        server_->startPairing(code, hostID, hostName);
    }
    void stopPairing() override { server_->stopPairing(); }
    std::uint16_t port() const override { return server_->port(); }
    std::optional<std::uint16_t> pairingPort() const override { return server_->pairingPort(); }
    HostServer& server() { return *server_; }

  private:
    std::shared_ptr<HostServer> server_;
};

class LivePowerKeeper final : public PowerKeeper {
  public:
    explicit LivePowerKeeper(std::shared_ptr<KeepAwake> keepAwake) : keepAwake_(std::move(keepAwake)) {}
    void setEnabled(bool enabled) override { keepAwake_->setEnabled(enabled); }
    void update() override { keepAwake_->update(); }
    bool isPluggedIn() const override { return keepAwake_->isPluggedIn(); }

  private:
    std::shared_ptr<KeepAwake> keepAwake_;
};

class LiveRemoteAccess final : public RemoteAccessPort {
  public:
    explicit LiveRemoteAccess(std::shared_ptr<RemoteAccess> remote);
    std::vector<HostAddress> sharedAddresses() const override { return remote_->sharedAddresses(); }
    RemoteAccessInfo remoteAccessInfo() const override { return remote_->remoteAccessInfo(); }
    void refreshSharedAddresses(bool force) override { remote_->refreshSharedAddresses(force); }
    void refreshTailscaleAddress() override { remote_->refreshTailscaleAddress(); }
    void serverPortChanged() override { remote_->serverPortChanged(); }
    void applyRemoteAccess() override { remote_->applyRemoteAccess(); }
    void terminate(std::function<void()> done) override { remote_->terminate(std::move(done)); }
    PortMappingState remoteAccessState() const override { return remote_->remoteAccessState(); }
    IPv6Reachability ipv6Reachability() const override { return remote_->ipv6Reachability(); }
    std::optional<std::string> tailscaleAddress() const override { return remote_->tailscaleAddress(); }

  private:
    std::shared_ptr<RemoteAccess> remote_;
};

// Where no router may be asked (test hosts): nothing is mapped, shared or published; the setting is
// reported on with no router to map through.
class NoRemoteAccess final : public RemoteAccessPort {
  public:
    explicit NoRemoteAccess(RemoteAccessOwner owner) : owner_(std::move(owner)) {}
    std::vector<HostAddress> sharedAddresses() const override { return {}; }
    RemoteAccessInfo remoteAccessInfo() const override;
    void refreshSharedAddresses(bool) override {}
    void refreshTailscaleAddress() override {}
    void serverPortChanged() override {}
    void applyRemoteAccess() override;
    void terminate(std::function<void()> done) override {
        if (done) done();
    }
    PortMappingState remoteAccessState() const override { return {}; }
    IPv6Reachability ipv6Reachability() const override { return {}; }
    std::optional<std::string> tailscaleAddress() const override { return std::nullopt; }

  private:
    RemoteAccessOwner owner_;
};

class LiveStatusSources final : public StatusSources {
  public:
    LiveStatusSources(std::shared_ptr<MacSystemInfo> info, std::shared_ptr<NowPlayingReader> nowPlaying,
                      std::shared_ptr<Workspace> workspace);
    std::optional<BatteryState> battery() override { return info_->battery(); }
    // The load over the last second: the system information refreshes on its own queue each tick.
    double sampleCPU() override;
    double memoryUsage() override { return info_->memoryUsage(); }
    HostCapabilities capabilities() override { return info_->capabilities(); }
    MacModel model() override { return info_->model(); }
    std::optional<std::string> frontmostAppName() override;
    std::optional<MacStatus::NowPlaying> nowPlaying() override;

  private:
    std::shared_ptr<MacSystemInfo> info_;
    std::shared_ptr<NowPlayingReader> nowPlaying_;
    std::shared_ptr<Workspace> workspace_;
};

}  // namespace kestrune
