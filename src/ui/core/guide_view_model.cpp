#include "ui/core/guide_view_model.hpp"

namespace kestrune {

GuideViewModel guideViewModel(Permission permission, const PermissionSet& granted) {
    GuideViewModel m;
    m.permission = permission;
    m.done = granted.contains(permission);
    if (m.done) {
        m.title = "All set";
        m.subtitle = std::string(title(permission)) + " is allowed.";
        m.next = nextMissingPermission(granted);
        m.doneButton = m.next ? "Next: " + std::string(title(*m.next)) : "Done";
        return m;
    }
    m.title = "Turn on Kestrune Host";
    m.subtitle = "System Settings \u203a " + std::string(settingsListName(permission));
    switch (permission) {
        case Permission::accessibility:
            m.steps = {"Click + under the list", "Choose Kestrune Host in Applications",
                       "Turn on its switch"};
            break;
        case Permission::screenRecording:
            m.steps = {"Click + under the list", "Choose Kestrune Host in Applications",
                       "Turn on its switch"};
            m.hint = "If macOS asks to Quit & Reopen, click it. Kestrune Host comes right back.";
            break;
        case Permission::localNetwork:
            m.steps = {"Find Kestrune Host in the list", "Turn on its switch"};
            m.hint =
                "Not in the list? Restart Kestrune Host and click Allow when macOS asks to find devices.";
            m.showsRestart = true;
            break;
    }
    return m;
}

}  // namespace kestrune
