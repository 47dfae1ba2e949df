/*
 * Serves interface records and raw route table text exactly as the test set them. Reads of the
 * list and of the tables are recorded, and reads of the list are also counted, so a test can check
 * how often the network is polled.
 */
#pragma once
// A scripted network: interface records and route tables, with every read counted.
#include <optional>
#include <string>
#include <vector>

#include "fakes/call_log.hpp"
#include "platform/net_source.hpp"

namespace kestrune::testing {

class FakeNetSource final : public NetSource, public RecordsCalls {
  public:
    FakeNetSource() : RecordsCalls("net") {}

    std::vector<RawInterface> list;
    // Both tables start out unset, which callers receive as nullopt rather than as empty text.
    std::optional<std::string> ipv4Table;
    std::optional<std::string> ipv6Table;
    int interfaceReads = 0;

    std::vector<RawInterface> interfaces() override {
        ++interfaceReads;
        record("interfaces");
        return list;
    }
    InterfaceKind kindOf(const std::string& name) override {
        // Uses the same list as `interfaces` but neither counts nor records the lookup; a name not
        // listed is `other`.
        for (const auto& raw : list)
            if (raw.name == name) return raw.kind;
        return InterfaceKind::other;
    }
    std::optional<std::string> ipv4RouteTable() override {
        record("ipv4RouteTable");
        return ipv4Table;
    }
    std::optional<std::string> ipv6RouteTable() override {
        record("ipv6RouteTable");
        return ipv6Table;
    }
};

}  // namespace kestrune::testing
