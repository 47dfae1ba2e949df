#pragma once
// The operations the views call on the controller, and nothing else.
#include "ui/core/permission.hpp"

namespace kestrune {

class HostActions {
  public:
    virtual ~HostActions() = default;
    // Marks it asked, asks the system, refreshes the granted set and shows the guide for it.
    virtual void requestPermission(Permission permission) = 0;
    // Marks it asked, opens its settings page and shows the guide for it.
    virtual void openPermissionSettings(Permission permission) = 0;
    // Only the settings page (the guide's own button).
    virtual void openSettings(Permission permission) = 0;
    virtual void relaunch() = 0;
};

}  // namespace kestrune
