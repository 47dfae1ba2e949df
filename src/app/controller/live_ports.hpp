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

class LiveMapper final : public RemoteAccessMapper {
  public:
    explicit LiveMapper(std::shared_ptr<PortMapper> mapper);
    void start(std::uint16_t port) override { mapper_->start(port); }
    void stop() override { mapper_->stop(); }
    IPv6Reachability ipv6() const override { return mapper_->ipv6(); }
    PortMapper& mapper() { return *mapper_; }

  private:
    std::shared_ptr<PortMapper> mapper_;
};

// Where no router may be asked (test hosts): reports nothing and maps nothing.
class NoMapper final : public RemoteAccessMapper {
  public:
    void start(std::uint16_t port) override;
    void stop() override {}
    IPv6Reachability ipv6() const override { return {}; }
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
