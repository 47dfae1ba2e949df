#pragma once
// The desktop's permissions as the host reads and asks for them: the permission refresh's source and
// the two ways the user is sent to one. Kept apart from the protocol's headers: the permission
// texts' header cannot share a unit with them.
#include "ui/core/permission_kind.hpp"

namespace kestrune {

class LocalNetworkProbe;
class PermissionSource;
class SettingsLauncher;

class PermissionReader {
  public:
    virtual ~PermissionReader() = default;
    // The granted set as it is now; never waits (an unforced probe is only started).
    virtual PermissionSet read() = 0;
    // Opens the permission's page in the settings.
    virtual void openSettings(Permission permission) = 0;
    // Asks for the permission the way the desktop allows.
    virtual void request(Permission permission) = 0;
};

// Over the desktop's answers, the local-network probe and the settings launcher.
class LivePermissions final : public PermissionReader {
  public:
    LivePermissions(PermissionSource& source, LocalNetworkProbe& probe, SettingsLauncher& launcher)
        : source_(source), probe_(probe), launcher_(launcher) {}
    PermissionSet read() override;
    void openSettings(Permission permission) override;
    void request(Permission permission) override;

  private:
    PermissionSource& source_;
    LocalNetworkProbe& probe_;
    SettingsLauncher& launcher_;
};

}  // namespace kestrune
