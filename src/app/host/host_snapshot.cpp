#include "app/host/host_snapshot.hpp"

namespace kestrune {

UiSnapshot takeUiSnapshot(const HostController& controller) {
    UiSnapshot s;
    s.hostName = controller.hostName();
    s.pairingCode = controller.pairingCode();
    s.connectedDeviceName = controller.connectedDeviceName();
    s.pairedDeviceCount = controller.pairedDeviceCount();
    s.attentionCount = controller.attentionCount();
    s.grantedPermissions = controller.grantedPermissions();
    s.askedPermissions = controller.askedPermissions();
    return s;
}

}  // namespace kestrune
