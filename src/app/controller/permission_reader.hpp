#pragma once
// The granted set as it is read now (the permission refresh's source). Kept apart from the protocol's
// headers: the permission texts' header cannot share a unit with them.
#include "ui/core/permission_kind.hpp"

namespace kestrune {

class LocalNetworkProbe;
class PermissionSource;
class SettingsLauncher;

class PermissionReader {
  public:
    virtual ~PermissionReader() = default;
    virtual PermissionSet read() = 0;
};

// The permission refresh's reading: the desktop's answers and the local-network probe.
class LivePermissions final : public PermissionReader {
  public:
    LivePermissions(PermissionSource& source, LocalNetworkProbe& probe, SettingsLauncher& launcher)
        : source_(source), probe_(probe), launcher_(launcher) {}
    PermissionSet read() override;

  private:
    PermissionSource& source_;
    LocalNetworkProbe& probe_;
    SettingsLauncher& launcher_;
};

}  // namespace kestrune
