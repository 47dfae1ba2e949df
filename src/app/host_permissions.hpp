#pragma once
// The permissions the host holds and the ones the user was sent to grant, kept current by refresh()
// at start-up, from the poll loop and when the program becomes active. Reads never wait: the source
// answers from its last check and the local-network probe runs on its own. Main executor only.
#include <cstdint>
#include <functional>
#include <optional>

#include "app/permission_reader.hpp"
#include "ui/core/permission.hpp"

namespace kestrune {

struct PermissionChange {
    PermissionSet before;
    PermissionSet after;
    bool newlyGranted(Permission permission) const {
        return after.contains(permission) && !before.contains(permission);
    }
};

class HostPermissions {
  public:
    explicit HostPermissions(PermissionReader& reader) : reader_(reader) {}

    const PermissionSet& granted() const { return granted_; }
    const PermissionSet& asked() const { return asked_; }
    bool allGranted() const { return granted_.size() == kAllPermissions.size(); }

    // Re-reads the three permissions (starting an unforced probe) and applies them.
    std::optional<PermissionChange> refresh();
    // Takes a reading: none when it equals the granted set, which then changes nothing at all.
    // Otherwise the granted set becomes the reading and its members leave the asked set.
    std::optional<PermissionChange> apply(PermissionSet reading);

    // The user is sent to the permission's settings page. The controller shows the guide after.
    void openSettings(Permission permission);
    // The user is asked for the permission. The controller refreshes and shows the guide after.
    void request(Permission permission);

    // After the granted or the asked set changed, and on every ask, also of one already asked for.
    std::function<void()> onChange;

  private:
    void markAsked(Permission permission);

    PermissionReader& reader_;
    PermissionSet granted_;
    PermissionSet asked_;
};

// What the phone is told after a change: its welcome again (what it may control and capture), and
// when screen recording has just been granted the stream it asked for before, which starts now.
// Session is ClientSession or the controller's view of one.
template <class Session>
void tellClient(const PermissionChange& change, Session& client) {
    client.sendWelcome();
    if (!change.newlyGranted(Permission::screenRecording)) return;
    if (auto request = client.lastStreamRequest()) client.handleStream(*request, true);
}

// 0 to 2, for the menu-bar icon: one for a missing permission, one for no paired phone.
int attentionCount(const PermissionSet& granted, std::int64_t pairedDeviceCount);

}  // namespace kestrune
