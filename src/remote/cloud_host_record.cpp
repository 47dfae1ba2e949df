#include "remote/cloud_host_record.hpp"

namespace kestrune {

bool CloudHostRecord::isUUID(const std::string& text) {
    if (text.size() != 36) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != '-') return false;
        } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) {
            return false;
        }
    }
    return true;
}

std::optional<std::string> CloudHostRecord::key(const std::string& hostID) {
    if (!isUUID(hostID)) return std::nullopt;
    return "host." + hostID;
}

void CloudHostRecord::publish(KeyValueStore& store, const std::string& hostID, const std::string& name,
                              const std::vector<HostAddress>& addresses, WallClock::time_point now) {
    const auto k = key(hostID);
    if (!k) return;
    const auto encoded = json::encode(CloudHostRecord{name, addresses, Date::fromWallClock(now)});
    if (!encoded) return;
    store.setData(*k, Bytes(encoded->begin(), encoded->end()));
    store.synchronize();
}

}  // namespace kestrune
