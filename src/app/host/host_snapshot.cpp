#include "app/host/host_snapshot.hpp"

namespace kestrune {
namespace {

// The pairing window, the asked permissions and the attention count are read where the controller
// has them; a controller without them shows no code, nothing asked, and the count from its fields.
template <class Controller>
std::optional<std::string> pairingCodeOf(const Controller& c) {
    if constexpr (requires { c.pairingCode(); })
        return c.pairingCode();
    else
        return std::nullopt;
}

template <class Controller>
PermissionSet askedPermissionsOf(const Controller& c) {
    if constexpr (requires { c.askedPermissions(); })
        return c.askedPermissions();
    else
        return {};
}

template <class Controller>
int attentionCountOf(const Controller& c) {
    if constexpr (requires { c.attentionCount(); })
        return c.attentionCount();
    else
        return (c.grantedPermissions().size() < kAllPermissions.size() ? 1 : 0) +
               (c.pairedDeviceCount() == 0 ? 1 : 0);
}

}  // namespace

UiSnapshot takeUiSnapshot(const HostController& controller) {
    UiSnapshot s;
    s.hostName = controller.hostName();
    s.pairingCode = pairingCodeOf(controller);
    s.connectedDeviceName = controller.connectedDeviceName();
    s.pairedDeviceCount = controller.pairedDeviceCount();
    s.attentionCount = attentionCountOf(controller);
    s.grantedPermissions = controller.grantedPermissions();
    s.askedPermissions = askedPermissionsOf(controller);
    return s;
}

}  // namespace kestrune
