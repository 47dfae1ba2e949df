/*
 * Models a home router with two network namespaces joined by a veth pair, and runs miniupnpd on
 * the router's side. The constructor needs both namespaces before setUp() lays out links,
 * addresses and routes; startMiniupnpd() refuses to run unless that succeeded. It then prepares
 * the nftables chains, writes a configuration that names the same chains, and starts the daemon.
 * Tests see the effect through the nft ruleset, the lease file and the log.
 */
#include "support/router_namespace.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

namespace kestrune::testing {

namespace {

constexpr const char* kNftInit = "/etc/miniupnpd/nft_init.sh";

bool writeFile(const std::string& path, const std::string& text) {
    std::ofstream out(path);
    out << text;
    return static_cast<bool>(out);
}

}  // namespace

RouterNamespace::RouterNamespace() {
    if (!router_.ok()) {
        error_ = router_.error();
        return;
    }
    if (!client_.ok()) {
        error_ = client_.error();
        return;
    }
    ok_ = setUp();
}

RouterNamespace::~RouterNamespace() {
    // This body runs before the members are destroyed, so the daemon ends while its namespace and
    // directory still exist.
    stopMiniupnpd();
}

bool RouterNamespace::setUp() {
    // The order of the steps matters. The accept_dad default is copied to interfaces when they are
    // created, so it comes before the links. lan1 is created straight inside the client's
    // namespace by "netns". Routes come last for each interface, because the kernel refuses a
    // route through a link that is down or a gateway it cannot reach yet.
    const std::string r = router_.name();
    const std::string c = client_.name();
    // A veth peer inside the router namespace stands in for the internet side: the dummy driver is
    // not on every machine.
    // Addresses are usable at once, without duplicate address detection.
    const std::vector<std::vector<std::string>> steps = {
        router_.command({"sysctl", "-q", "-w", "net.ipv6.conf.default.accept_dad=0"}),
        client_.command({"sysctl", "-q", "-w", "net.ipv6.conf.default.accept_dad=0"}),
        {"ip", "-n", r, "link", "add", "wan0", "type", "veth", "peer", "name", "wan1"},
        {"ip", "-n", r, "addr", "add", std::string(kExternalAddress) + "/24", "dev", "wan0"},
        {"ip", "-n", r, "link", "set", "wan0", "up"},
        {"ip", "-n", r, "link", "set", "wan1", "up"},
        {"ip", "-n", r, "link", "add", "lan0", "type", "veth", "peer", "name", "lan1", "netns", c},
        {"ip", "-n", r, "addr", "add", std::string(kRouterAddress) + "/24", "dev", "lan0"},
        {"ip", "-n", r, "addr", "add", std::string(kRouterLinkLocal) + "/64", "dev", "lan0", "nodad"},
        {"ip", "-n", r, "addr", "add", "2001:db8:1::1/64", "dev", "lan0", "nodad"},
        {"ip", "-n", r, "link", "set", "lan0", "up"},
        {"ip", "-n", r, "route", "add", "default", "dev", "wan0"},
        {"ip", "-n", c, "addr", "add", std::string(kClientAddress) + "/24", "dev", "lan1"},
        {"ip", "-n", c, "addr", "add", std::string(kClientIPv6) + "/64", "dev", "lan1", "nodad"},
        {"ip", "-n", c, "link", "set", "lan1", "up"},
        {"ip", "-n", c, "route", "add", "default", "via", kRouterAddress},
        {"ip", "-n", c, "-6", "route", "add", "default", "via", kRouterLinkLocal, "dev", "lan1"},
        router_.command({"sysctl", "-q", "-w", "net.ipv4.ip_forward=1"}),
    };
    // Later steps build on earlier ones, so the first failure ends the setup. What was made by
    // then goes away with the namespaces.
    for (const auto& step : steps) {
        if (runCommand(step).status != 0) {
            std::string text;
            for (const auto& word : step) text += " " + word;
            error_ = "setup step failed:" + text;
            return false;
        }
    }
    return true;
}

bool RouterNamespace::startMiniupnpd() {
    if (!ok_) return false;
    if (!haveProgram("miniupnpd") || !haveProgram("nft") || ::access(kNftInit, R_OK) != 0) {
        error_ = "miniupnpd-nftables or nftables is not installed";
        return false;
    }
    // A fresh directory for each start: replacing the old one removes its log, so the readiness
    // check below cannot be met by lines from an earlier run.
    dir_ = std::make_unique<TempDir>();
    const std::string d = dir_->path();
    // These become mount sources: tmp covers /tmp for the init script, and run covers /run for the
    // daemon.
    runCommand({"mkdir", d + "/tmp", d + "/run"});
    // The package's script sources a helper it does not ship; it names the tables and chains, the same
    // names the daemon is given below.
    if (runCommand({"cp", kNftInit, d + "/nft_init.sh"}).status != 0 ||
        !writeFile(d + "/miniupnpd_functions.sh",
                   "NFT=nft\nTABLE=filter\nNAT_TABLE=filter\nCHAIN=miniupnpd\n"
                   "PREROUTING_CHAIN=prerouting_miniupnpd\nPOSTROUTING_CHAIN=postrouting_miniupnpd\n")) {
        error_ = "could not copy nft_init.sh";
        return false;
    }
    // The script writes /tmp/miniupnpd.nft: a private /tmp keeps parallel runs apart.
    const auto init = runCommand(router_.command(
        {"unshare", "--mount", "--propagation", "private", "sh", "-c",
         "mount --bind \"$0\" /mnt && mount --bind \"$0/tmp\" /tmp && exec sh /mnt/nft_init.sh", d}));
    // The shell received the directory as $0, which keeps the path out of the script text. Binding
    // it to /mnt first matters: the directory itself lies under /tmp and is hidden once the
    // private /tmp covers it, while /mnt still reaches the script. The mounts vanish with the
    // shell, but the tables it made stay in the router's network namespace.
    if (init.status != 0) {
        error_ = "nft_init.sh failed";
        return false;
    }
    // The permission rules at the end are tried in order and the first match decides. A client at
    // 192.168.1.x asking for 8080 to 8080 meets the allow line; asking for port 80 falls through
    // to the deny line.
    const std::string config =
        "ext_ifname=wan0\n"
        "listening_ip=lan0\n"
        "http_port=" +
        std::to_string(kMiniupnpdHttpPort) +
        "\n"
        "enable_natpmp=yes\n"
        "enable_upnp=yes\n"
        // The host speaks IGD version 1, as most home routers do.
        "force_igd_desc_v1=yes\n"
        "secure_mode=yes\n"
        "system_uptime=yes\n"
        "lease_file=" +
        d +
        "/leases\n"
        "uuid=3d3cec3a-8cf0-11e0-98ee-001a6bd2d07b\n"
        "upnp_table_name=filter\n"
        "upnp_nat_table_name=filter\n"
        "upnp_forward_chain=miniupnpd\n"
        "upnp_nat_chain=prerouting_miniupnpd\n"
        "upnp_nat_postrouting_chain=postrouting_miniupnpd\n"
        "allow 1024-65535 192.168.1.0/24 1024-65535\n"
        "deny 0-65535 0.0.0.0/0 0-65535\n";
    if (!writeFile(d + "/miniupnpd.conf", config)) return false;
    SpawnOptions options;
    options.stderrPath = d + "/miniupnpd.log";
    options.stdoutPath = d + "/miniupnpd.out";
    // The assignment stops a daemon left from an earlier start before this one takes its place.
    miniupnpd_ = ChildProcess(
        router_.commandWithPrivateRun(d + "/run", {"miniupnpd", "-d", "-f", d + "/miniupnpd.conf"}), options);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        // Both lines are required because NAT-PMP and HTTP open separately; after only one of
        // them, a test of the other protocol could come too early.
        const auto log = miniupnpdLog();
        if (log.find("Listening for NAT-PMP/PCP traffic") != std::string::npos &&
            log.find("HTTP listening on port") != std::string::npos)
            return true;
        if (!miniupnpd_.running()) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // The log's text goes into the error itself, since the file disappears with dir_.
    error_ = "miniupnpd did not start: " + miniupnpdLog();
    return false;
}

void RouterNamespace::stopMiniupnpd() {
    // dir_ is kept, so the log and the leases can still be read after the daemon has stopped.
    if (miniupnpd_.started()) miniupnpd_.stop();
}

std::string RouterNamespace::miniupnpdLog() const {
    // dir_ is null until a start gets past its first checks; until then the log is empty.
    return dir_ ? readFile(dir_->file("miniupnpd.log")) : std::string();
}

std::string RouterNamespace::ruleset() const {
    return router_.run({"nft", "list", "ruleset"}).output;
}

std::string RouterNamespace::leases() const {
    return dir_ ? readFile(dir_->file("leases")) : std::string();
}

bool RouterNamespace::forwardsPort(int port) const {
    const auto rules = ruleset();
    // The space after the number stops port 80 from matching "dport 8080 ".
    return rules.find("dport " + std::to_string(port) + " ") != std::string::npos &&
           rules.find(std::string(kClientAddress) + ":" + std::to_string(port)) != std::string::npos;
}

bool RouterNamespace::opensIPv6Port(int port) const {
    // nft prints the rule's address match as one hexadecimal number.
    unsigned char bytes[16];
    if (::inet_pton(AF_INET6, kClientIPv6, bytes) != 1) return false;
    // 2001:db8:1::1, for example, becomes 0x20010db8000100000000000000000001: all 32 digits, with
    // no colons or shortened zeros.
    std::string address = "0x";
    for (const unsigned char b : bytes) {
        static const char digits[] = "0123456789abcdef";
        // High half first: the byte 0xb8 appends 'b', then '8'.
        address += digits[b >> 4];
        address += digits[b & 15];
    }
    std::istringstream rules(ruleset());
    // Port and address must stand on the same line, so two unrelated rules cannot add up to a
    // match.
    for (std::string line; std::getline(rules, line);)
        if (line.find("dport " + std::to_string(port) + " ") != std::string::npos &&
            line.find(address) != std::string::npos)
            return true;
    return false;
}

void runInNetworkNamespace(const NetworkNamespace& ns, const std::function<void()>& fn) {
    // setns moves only the calling thread, so a thread of its own enters the namespace and the
    // caller stays where it was. Sockets that fn opens belong to the namespace even after the
    // thread ends. An exception that escapes fn would terminate the program.
    std::thread worker([&] {
        const int fd = ::open(("/run/netns/" + ns.name()).c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0 || ::setns(fd, CLONE_NEWNET) != 0) {
            // This marks the test as failed without ending it: fn is skipped and the caller
            // carries on.
            ADD_FAILURE() << "could not enter namespace " << ns.name();
            if (fd >= 0) ::close(fd);
            return;
        }
        ::close(fd);
        fn();
    });
    // Joining before the return keeps ns and fn, captured by reference, valid for as long as the
    // thread uses them.
    worker.join();
}

}  // namespace kestrune::testing
