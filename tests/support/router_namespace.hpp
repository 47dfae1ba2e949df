#pragma once
// A home network of the test's own: a router namespace with an outer interface and a LAN link (veth)
// to a client namespace. Optionally runs miniupnpd, a real router daemon, in the router namespace.
// Nothing is linked to the machine's own namespace, so no packet leaves. Needs root; tests skip
// otherwise.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "support/child_process.hpp"
#include "support/network_namespace.hpp"

namespace kestrune::testing {

class RouterNamespace {
  public:
    static constexpr const char* kRouterAddress = "192.168.1.1";  // the client's default gateway
    static constexpr const char* kClientAddress = "192.168.1.20";
    static constexpr const char* kRouterLinkLocal = "fe80::1";  // the client's IPv6 default router, on lan1
    static constexpr const char* kClientIPv6 = "2001:db8:1::20";
    // miniupnpd refuses to map with an external address in a reserved range (203.0.113.0/24 included,
    // measured), so the outer interface has a public-looking one. It is reachable from nowhere.
    static constexpr const char* kExternalAddress = "203.0.114.2";
    static constexpr int kMiniupnpdHttpPort = 5000;

    RouterNamespace();
    ~RouterNamespace();
    RouterNamespace(const RouterNamespace&) = delete;
    RouterNamespace& operator=(const RouterNamespace&) = delete;

    bool ok() const { return ok_; }
    const std::string& error() const { return error_; }
    const NetworkNamespace& router() const { return router_; }
    const NetworkNamespace& client() const { return client_; }

    // Sets up the package's nftables chains and starts miniupnpd in the foreground with its own
    // config and lease file; returns once it serves NAT-PMP, PCP and UPnP.
    bool startMiniupnpd();
    void stopMiniupnpd();
    std::string miniupnpdLog() const;
    std::string ruleset() const;  // nft list ruleset in the router namespace
    std::string leases() const;
    // Whether the router's rules send the external port to the same port of the client, and whether
    // they let that port through to the client's global IPv6 address (a pinhole).
    bool forwardsPort(int port) const;
    bool opensIPv6Port(int port) const;

  private:
    bool setUp();
    NetworkNamespace router_;
    NetworkNamespace client_;
    std::unique_ptr<TempDir> dir_;
    ChildProcess miniupnpd_;
    bool ok_ = false;
    std::string error_;
};

// Runs fn on a thread that has entered the namespace: the sockets it makes belong there.
void runInNetworkNamespace(const NetworkNamespace& ns, const std::function<void()>& fn);

#define KESTRUNE_REQUIRE_ROUTER_NAMESPACE(home)                                      \
    do {                                                                             \
        if (!(home).ok()) GTEST_SKIP() << "no router namespace: " << (home).error(); \
    } while (0)

}  // namespace kestrune::testing
