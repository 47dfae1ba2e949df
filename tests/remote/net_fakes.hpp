#pragma once
// A scripted network: interface records, route tables and hops, with every read counted.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/executor.hpp"
#include "platform/hop_prober.hpp"
#include "platform/net_source.hpp"
#include "remote/ip_address.hpp"

namespace kestrune::testing {

// One interface address from text; the netmask is left out when empty.
inline RawInterface rawInterface(std::string name, InterfaceKind kind, const std::string& address,
                                 const std::string& netmask = "", bool up = true) {
    RawInterface raw;
    raw.name = std::move(name);
    raw.kind = kind;
    raw.up = up;
    raw.loopback = kind == InterfaceKind::loopback;
    if (const auto v4 = strictIPv4(address)) {
        raw.family = AddressFamily::ipv4;
        raw.address = {};
        const auto mapped = ipv4Mapped(*v4);
        std::copy(mapped.begin() + 12, mapped.end(), raw.address.begin());
        if (const auto mask = strictIPv4(netmask)) {
            RawInterface::Bytes bytes{};
            const auto m = ipv4Mapped(*mask);
            std::copy(m.begin() + 12, m.end(), bytes.begin());
            raw.netmask = bytes;
        }
    } else {
        raw.family = AddressFamily::ipv6;
        raw.address = strictIPv6(address).value();
        if (!netmask.empty()) raw.netmask = strictIPv6(netmask).value();
    }
    return raw;
}

class FakeNetSource final : public NetSource {
  public:
    std::vector<RawInterface> list;
    std::optional<std::string> ipv4Table;
    std::optional<std::string> ipv6Table;
    int interfaceReads = 0;

    std::vector<RawInterface> interfaces() override {
        ++interfaceReads;
        return list;
    }
    InterfaceKind kindOf(const std::string& name) override {
        for (const auto& raw : list)
            if (raw.name == name) return raw.kind;
        return InterfaceKind::other;
    }
    std::optional<std::string> ipv4RouteTable() override { return ipv4Table; }
    std::optional<std::string> ipv6RouteTable() override { return ipv6Table; }
};

// Answers every trace with the scripted hops, posted to the executor as the real prober does.
class FakeHopProber final : public HopProber {
  public:
    explicit FakeHopProber(Executor& main) : main_(main) {}
    std::vector<Hop> hops;
    std::vector<std::uint32_t> targets;
    std::vector<HopProbeOptions> options;

    void trace(std::uint32_t target, HopProbeOptions o,
               std::function<void(std::vector<Hop>)> onDone) override {
        targets.push_back(target);
        options.push_back(o);
        main_.post([onDone = std::move(onDone), h = hops] { onDone(h); });
    }

  private:
    Executor& main_;
};

}  // namespace kestrune::testing
