#pragma once
// Where the host can be reached, written for the paired phone under a key made from the host ID.
// The host only writes the record: it never reads, merges or deletes it.
#include <string>
#include <vector>

#include "base/continuous_clock.hpp"
#include "base/date.hpp"
#include "protocol/host_records.hpp"
#include "remote/key_value_store.hpp"

namespace kestrune {

struct CloudHostRecord {
    std::string name;
    std::vector<HostAddress> addresses;
    Date updated{};
    bool operator==(const CloudHostRecord&) const = default;

    // "host." followed by the host ID; none when the ID is not a UUID (it becomes a file name).
    static std::optional<std::string> key(const std::string& hostID);
    static bool isUUID(const std::string& text);

    // Writes the record with updated = now and asks the store to synchronize. Nothing is written
    // when the host ID is not a UUID or the record does not encode.
    static void publish(KeyValueStore& store, const std::string& hostID, const std::string& name,
                        const std::vector<HostAddress>& addresses, WallClock::time_point now);
};

template <>
struct RecordFields<CloudHostRecord> {
    static constexpr auto fields =
        std::tuple{field("name", &CloudHostRecord::name), field("addresses", &CloudHostRecord::addresses),
                   field("updated", &CloudHostRecord::updated)};
};

}  // namespace kestrune
