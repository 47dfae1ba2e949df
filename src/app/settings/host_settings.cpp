#include "app/settings/host_settings.hpp"

#include <limits>

namespace kestrune {

bool readBool(const SettingsStore& store, const std::string& key, bool fallback) {
    const auto stored = store.value(key);
    return stored && stored->is_boolean() ? stored->get<bool>() : fallback;
}

namespace {

std::int64_t readCount(const SettingsStore& store, const std::string& key) {
    const auto stored = store.value(key);
    if (!stored || !stored->is_number_integer()) return 0;
    if (stored->is_number_unsigned()) {
        const auto n = stored->get<std::uint64_t>();
        return n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                   ? std::numeric_limits<std::int64_t>::max()
                   : static_cast<std::int64_t>(n);
    }
    return std::max<std::int64_t>(0, stored->get<std::int64_t>());
}

}  // namespace

HostSettings HostSettings::read(const SettingsStore& store) {
    HostSettings s;
    s.pairedDeviceCount = readCount(store, settings_key::pairedDeviceCount);
    s.allowsScreenSharing = readBool(store, settings_key::allowsScreenSharing, true);
    s.allowsRemoteAccess = readBool(store, settings_key::allowsRemoteAccess, false);
    s.keepsAwakeWhenPluggedIn = readBool(store, settings_key::keepsAwakeWhenPluggedIn, true);
    s.sharesClipboard = readBool(store, settings_key::sharesClipboard, true);
    s.allowsUnlock = readBool(store, settings_key::allowsUnlock, true);
    return s;
}

}  // namespace kestrune
