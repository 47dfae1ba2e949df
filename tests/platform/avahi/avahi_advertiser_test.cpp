// DNS-SD of the host server against a real avahi-daemon. The daemons run inside a network namespace the test
// made (only lo up) with a private /run, so nothing is announced on a real network.
#include "platform/linux/avahi/avahi_advertiser.hpp"

#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "base/manual_executor.hpp"
#include "support/captured_log.hpp"
#include "support/child_process.hpp"
#include "support/network_namespace.hpp"
#include "support/wait_until.hpp"

using namespace kestrune;
using namespace kestrune::testing;

namespace {

using kestrune::testing::readFile;
const std::string kHostID = "0A1B2C3D-1111-4222-8333-444455556666";

// dbus-daemon and avahi-daemon in a namespace of their own.
class AvahiNamespace {
  public:
    // Does not throw: a failure is kept in error_, and tests check ok() first and skip when the
    // machine lacks the programs or permissions.
    AvahiNamespace() {
        if (!ns_.ok()) {
            error_ = ns_.error();
            return;
        }
        if (!haveProgram("avahi-daemon") || !haveProgram("avahi-browse") || !haveProgram("unshare")) {
            error_ = "avahi-daemon, avahi-browse or unshare is missing";
            return;
        }
        std::filesystem::create_directories(run_ + "/dbus");
        // The system bus normally runs as this account, so its directory is handed over when the
        // account exists.
        if (const passwd* pw = ::getpwnam("messagebus"))
            if (::chown((run_ + "/dbus").c_str(), pw->pw_uid, pw->pw_gid) != 0) error_ = "chown failed";
        // The temporary stream closes at the end of this statement, so the file is complete before
        // the daemon reads it. The fixed host name and IPv4-only setting are what resolved()
        // relies on.
        std::ofstream(dir_.file("avahi.conf"))
            << "[server]\nhost-name=kestrune-test\nuse-ipv4=yes\nuse-ipv6=no\n"
               "enable-dbus=yes\n[publish]\npublish-workstation=no\n";
        SpawnOptions o;
        o.stderrPath = dir_.file("dbus.log");
        dbus_ = ChildProcess(inside({"dbus-daemon", "--system", "--nofork", "--nopidfile"}), o);
        // avahi-daemon connects to the bus as it starts, so the socket has to exist first.
        if (!waitUntil([&] { return std::filesystem::exists(run_ + "/dbus/system_bus_socket"); },
                       std::chrono::seconds(10))) {
            error_ = "dbus-daemon did not start: " + readFile(dir_.file("dbus.log"));
            return;
        }
        startAvahi();
    }

    bool ok() const { return error_.empty(); }
    const std::string& error() const { return error_; }

    // Commands must go through here to see the private /run, and with it this bus and daemon
    // instead of the machine's own.
    std::vector<std::string> inside(const std::vector<std::string>& argv) const {
        return ns_.commandWithPrivateRun(run_, argv);
    }

    void startAvahi() {
        // Each start gets its own log, avahi-0.log, then avahi-1.log. With a shared one, the
        // startup line of the first run would end the wait for the second too early.
        const std::string log = dir_.file("avahi-" + std::to_string(avahiStarts_++) + ".log");
        SpawnOptions o;
        o.stderrPath = log;
        avahi_ = ChildProcess(inside({"avahi-daemon", "--no-drop-root", "--no-chroot", "--no-rlimits", "-f",
                                      dir_.file("avahi.conf")}),
                              o);
        if (!waitUntil([&] { return readFile(log).find("Server startup complete") != std::string::npos; },
                       std::chrono::seconds(15)))
            error_ = "avahi-daemon did not start: " + readFile(log);
    }
    void stopAvahi() { avahi_.stop(); }

    // The resolved lines ("=;lo;IPv4;name;type;local;host;address;port;txt") for one type.
    std::vector<std::string> browse(const std::string& type) const {
        std::vector<std::string> lines;
        // -r resolves each service, -p prints fields split by semicolons, and -t exits after the
        // current list instead of watching on. Lines starting with "+;" only announce a name and
        // are skipped.
        std::istringstream in(
            runCommand(inside({"avahi-browse", "-rpt", type}), {}, std::chrono::seconds(20)).output);
        for (std::string line; std::getline(in, line);)
            if (line.rfind("=;", 0) == 0) lines.push_back(line);
        return lines;
    }

    // Matches a part of a line, so a caller can leave out fields it cannot predict. Each poll runs
    // avahi-browse afresh.
    bool waitForService(const std::string& type, const std::string& expected, std::chrono::seconds timeout) {
        return waitUntil(
            [&] {
                for (const auto& line : browse(type))
                    if (line.find(expected) != std::string::npos) return true;
                return false;
            },
            timeout);
    }

    std::string file(const std::string& name) const { return dir_.file(name); }

  private:
    // Order matters: members are destroyed from the bottom up, so avahi-daemon goes first, then
    // the bus, and only then the directory and namespace they use. run_ also needs dir_ to exist.
    NetworkNamespace ns_;
    TempDir dir_;
    std::string run_ = dir_.file("run");
    ChildProcess dbus_;
    ChildProcess avahi_;
    int avahiStarts_ = 0;
    std::string error_;
};

// avahi-browse -p writes a name's spaces and punctuation as \DDD.
std::string escaped(const std::string& name) {
    std::string out;
    for (unsigned char c : name) {
        // The code is decimal: "Test Mac #2" becomes Test\032Mac\032\0352, where \035 is the # and
        // the last 2 is the digit itself. Bytes from 0x80 up, the parts of UTF-8 characters, pass
        // unchanged.
        if (std::isalnum(c) || c == '-' || c == '_' || c >= 0x80) {
            out += static_cast<char>(c);
        } else {
            char code[8];
            std::snprintf(code, sizeof code, "\\%03u", c);
            out += code;
        }
    }
    return out;
}

// What avahi-browse prints for one service of ours on loopback.
std::string resolved(const std::string& name, const std::string& type, int port) {
    // Starts at the separator before the name, leaving the interface and protocol fields out of
    // the match.
    return ";" + escaped(name) + ";" + type + ";local;kestrune-test.local;127.0.0.1;" + std::to_string(port) +
           ";\"id=" + kHostID + "\"";
}

// The port the tool printed after prefix ("pairing port "), or 0 before it did.
int printedPort(const std::string& log, const std::string& prefix) {
    // rfind takes the latest port if the tool printed several, and atoi stops at the end of the
    // number.
    const auto at = log.rfind(prefix);
    return at == std::string::npos ? 0 : std::atoi(log.c_str() + at + prefix.size());
}

// The last argument names a file that does not exist yet; creating it later tells the tool to stop
// pairing.
ChildProcess startTool(const AvahiNamespace& avahi) {
    SpawnOptions o;
    o.stdoutPath = avahi.file("tool.log");
    return ChildProcess(
        avahi.inside({KESTRUNE_ADVERTISE_TOOL, "Test Mac", kHostID, avahi.file("stop-pairing")}), o);
}

}  // namespace

TEST(HostServerDnsSd, BothServicesAreFoundWithTheirTxtAndPairingGoesAwayWhenStopped) {
    AvahiNamespace avahi;
    if (!avahi.ok()) GTEST_SKIP() << avahi.error();
    ChildProcess tool = startTool(avahi);
    // The pairing port is known only at run time, so it is taken from the log; the session port is
    // fixed at 51870.
    ASSERT_TRUE(waitUntil([&] { return printedPort(readFile(avahi.file("tool.log")), "pairing port ") != 0; },
                          std::chrono::seconds(10)));
    const int pairingPort = printedPort(readFile(avahi.file("tool.log")), "pairing port ");
    EXPECT_EQ(printedPort(readFile(avahi.file("tool.log")), "session port "), 51870);
    EXPECT_TRUE(avahi.waitForService("_quorvale._tcp", resolved("Test Mac", "_quorvale._tcp", 51870),
                                     std::chrono::seconds(20)))
        << readFile(avahi.file("tool.log"));
    EXPECT_TRUE(avahi.waitForService("_quorvale-pair._tcp",
                                     resolved("Test Mac", "_quorvale-pair._tcp", pairingPort),
                                     std::chrono::seconds(20)));

    // Creates the empty file and closes it at once; its existence is the signal.
    std::ofstream(avahi.file("stop-pairing")) << "";
    EXPECT_TRUE(
        waitUntil([&] { return avahi.browse("_quorvale-pair._tcp").empty(); }, std::chrono::seconds(20)));
    // Stopping pairing must leave the session service announced.
    EXPECT_FALSE(avahi.browse("_quorvale._tcp").empty());
}

TEST(HostServerDnsSd, CollisionPicksTheNextNameAndADaemonRestartRegistersAgain) {
    AvahiNamespace avahi;
    if (!avahi.ok()) GTEST_SKIP() << avahi.error();
    if (!haveProgram("avahi-publish")) GTEST_SKIP() << "avahi-publish is missing";
    ChildProcess other(
        avahi.inside({"avahi-publish", "-s", "Test Mac", "_quorvale._tcp", "1234", "id=other"}));
    // The name must be seen as taken before the tool starts; otherwise the tool could register it
    // first and no collision would occur.
    ASSERT_TRUE(avahi.waitForService("_quorvale._tcp", ";" + escaped("Test Mac") + ";_quorvale._tcp;",
                                     std::chrono::seconds(20)));

    ChildProcess tool = startTool(avahi);
    EXPECT_TRUE(avahi.waitForService("_quorvale._tcp", resolved("Test Mac #2", "_quorvale._tcp", 51870),
                                     std::chrono::seconds(20)))
        << readFile(avahi.file("tool.log"));
    other.stop();

    // Only avahi-daemon goes down here; the bus keeps running, so the tool has to notice the
    // daemon's return and register again.
    avahi.stopAvahi();
    avahi.startAvahi();
    ASSERT_TRUE(avahi.ok()) << avahi.error();
    EXPECT_TRUE(
        avahi.waitForService("_quorvale-pair._tcp", ";_quorvale-pair._tcp;", std::chrono::seconds(30)))
        << readFile(avahi.file("tool.log"));
    // The match begins after the name, because "Test Mac" is free again and either name is
    // acceptable. Port 51870 tells this service from the other one's 1234.
    EXPECT_TRUE(avahi.waitForService("_quorvale._tcp",
                                     ";_quorvale._tcp;local;kestrune-test.local;127.0.0.1;51870;",
                                     std::chrono::seconds(30)));
}

// No daemon at all: advertising still returns a registration, and the absence is logged once.
TEST(AvahiAdvertiser, MissingDaemonIsLoggedNotFatal) {
    TempDir dir;
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + dir.file("no-bus")).c_str(), 1);
    CapturedLog log;
    ManualExecutor executor;
    {
        // Created after the variable is set, so the bus address it finds leads to a socket that
        // does not exist.
        AvahiAdvertiser advertiser(executor);
        auto registration = advertiser.advertise({"Test Mac", "_quorvale._tcp", 51870, {{"id", kHostID}}});
        EXPECT_NE(registration, nullptr);
        // Leaves 30 s for any repeated attempts, which must not log the absence again.
        executor.advance(std::chrono::seconds(30));
        executor.runUntilIdle();
    }
    ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    int absent = 0;
    // rfind with position 0 tests for a prefix; each match adds 1.
    for (const auto& m : log.messages()) absent += m.rfind("DNS-SD is not available", 0) == 0;
    EXPECT_EQ(absent, 1);
}

TEST(AvahiAdvertiser, LongNamesAreCutAtACharacterBoundary) {
    EXPECT_EQ(AvahiAdvertiser::validName("Office Mac"), "Office Mac");
    // A DNS-SD instance name is one DNS label, which holds at most 63 bytes.
    const std::string exact(63, 'a');
    EXPECT_EQ(AvahiAdvertiser::validName(exact + "b"), exact);
    // "’" is three bytes; one starting at byte 62 must go whole.
    const std::string name = std::string(61, 'a') + "\xE2\x80\x99" + "s";
    EXPECT_EQ(AvahiAdvertiser::validName(name), std::string(61, 'a'));
}
