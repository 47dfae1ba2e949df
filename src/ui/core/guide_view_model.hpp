#pragma once
// What the permission guide shows for one permission and the granted set.
#include <optional>
#include <string>
#include <vector>

#include "ui/core/permission.hpp"

namespace kestrune {

struct GuideViewModel {
    Permission permission = Permission::accessibility;
    bool done = false;
    std::string title;
    std::string subtitle;
    // Done: the next missing permission, whose request the default button makes; none: "Done" closes.
    std::optional<Permission> next;
    std::string doneButton;
    std::vector<std::string> steps;
    std::string hint;  // empty: no hint
    bool showsRestart = false;
    bool operator==(const GuideViewModel&) const = default;
};

GuideViewModel guideViewModel(Permission permission, const PermissionSet& granted);

}  // namespace kestrune
