#pragma once
// Which permission the guide explains. Only a different value notifies.
#include <functional>

#include "ui/core/permission.hpp"

namespace kestrune {

class PermissionGuideModel {
  public:
    Permission permission() const { return permission_; }
    void setPermission(Permission permission) {
        if (permission == permission_) return;
        permission_ = permission;
        if (onChange) onChange();
    }

    std::function<void()> onChange;

  private:
    Permission permission_ = Permission::accessibility;
};

}  // namespace kestrune
