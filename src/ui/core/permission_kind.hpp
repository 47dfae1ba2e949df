#pragma once
// The three permissions and their set, without the texts and actions of permission.hpp.
#include <array>
#include <set>

namespace kestrune {

enum class Permission { accessibility, screenRecording, localNetwork };

inline constexpr std::array<Permission, 3> kAllPermissions{
    Permission::accessibility, Permission::screenRecording, Permission::localNetwork};

using PermissionSet = std::set<Permission>;

}  // namespace kestrune
