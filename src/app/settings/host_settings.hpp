#pragma once
// The six settings the controller keeps, with the rule each key is read by.
#include <cstdint>
#include <string>

#include "app/settings/settings_store.hpp"

namespace kestrune {

namespace settings_key {
inline const std::string pairedDeviceCount = "pairedDeviceCount";
inline const std::string allowsScreenSharing = "allowsScreenSharing";
inline const std::string allowsRemoteAccess = "allowsRemoteAccess";
inline const std::string keepsAwakeWhenPluggedIn = "keepsAwakeWhenPluggedIn";
inline const std::string sharesClipboard = "sharesClipboard";
inline const std::string allowsUnlock = "allowsUnlock";
inline const std::string didSetUpLoginItem = "didSetUpLoginItem";
inline const std::string didFinishSetup = "didFinishSetup";
}  // namespace settings_key

struct HostSettings {
    std::int64_t pairedDeviceCount = 0;
    bool allowsScreenSharing = true;
    bool allowsRemoteAccess = false;
    bool keepsAwakeWhenPluggedIn = true;
    bool sharesClipboard = true;
    bool allowsUnlock = true;
    bool operator==(const HostSettings&) const = default;

    // In the keys' order. The count is an integer, 0 when absent, of another type or negative (views
    // take a count below 1 as unpaired, the start-up window only 0); remote access is on only for a
    // stored true; the other four are the stored Bool, true for anything else.
    static HostSettings read(const SettingsStore& store);
};

// The stored Bool, or fallback when the key is absent or holds another type.
bool readBool(const SettingsStore& store, const std::string& key, bool fallback);

}  // namespace kestrune
