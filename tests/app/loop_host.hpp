#pragma once
// The controller's side of the poll loop as the tests need it: the permission sets with the refresh
// wired to the client as the controller wires it, the client's tick, and no other duties.
#include <functional>
#include <memory>

#include "app/host_permissions.hpp"
#include "app/poll_loop.hpp"
#include "session/client_session.hpp"

namespace kestrune::testing {

class LoopHost final : public PollDuties {
  public:
    explicit LoopHost(PermissionServices services)
        : reader(services.source, services.probe, services.launcher), permissions(reader) {}

    bool allPermissionsGranted() const override { return permissions.allGranted(); }
    void refreshPermissions() override {
        auto change = permissions.refresh();
        if (change && client) tellClient(*change, *client);
    }
    void tickClient() override {
        if (client) client->tick();
    }
    void refreshTailscaleAddress() override {}
    void refreshSharedAddresses(bool) override {}
    void updateKeepAwake() override {}
    void checkForUpdateIfDue() override {}
    // The tick's last duty.
    void sampleCPU() override {
        if (onCPUSample) onCPUSample();
    }

    LivePermissions reader;
    HostPermissions permissions;
    std::shared_ptr<ClientSession> client;
    std::function<void()> onCPUSample;
};

}  // namespace kestrune::testing
