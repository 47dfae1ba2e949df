// A phone that vanishes while the host streams to it (its link goes down): keepalive never probes
// while data waits for an acknowledgement, so only the user timeout ends the connection. Two network
// namespaces made by the test, joined by a veth pair; nothing reaches the machine's own network.
#include <arpa/inet.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "session/raw_tls_peer.hpp"
#include "session/tls_transport_fixture.hpp"
#include "support/network_namespace.hpp"

namespace kestrune::testing {
namespace {

// Runs the calling thread in a namespace until destroyed; sockets made meanwhile stay in it.
class InNamespace {
  public:
    explicit InNamespace(const std::string& name) {
        original_ = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
        const int target = ::open(("/run/netns/" + name).c_str(), O_RDONLY | O_CLOEXEC);
        entered_ = original_ >= 0 && target >= 0 && ::setns(target, CLONE_NEWNET) == 0;
        if (target >= 0) ::close(target);
    }
    ~InNamespace() {
        if (entered_) ::setns(original_, CLONE_NEWNET);
        if (original_ >= 0) ::close(original_);
    }
    bool entered() const { return entered_; }

  private:
    int original_ = -1;
    bool entered_ = false;
};

constexpr const char* kHostAddress = "169.254.77.1";
constexpr const char* kPhoneAddress = "169.254.77.2";

TEST(TLSConnectionDeadPeer, AVanishedPhoneIsNoticedWithinAboutFiveSecondsWhileSending) {
    ignoreBrokenPipeSignal();
    NetworkNamespace hostSide, phoneSide;
    KESTRUNE_REQUIRE_NETNS(hostSide);
    KESTRUNE_REQUIRE_NETNS(phoneSide);
    ASSERT_EQ(runCommand({"ip", "link", "add", "kthost0", "netns", hostSide.name(), "type", "veth", "peer",
                          "name", "ktphone0", "netns", phoneSide.name()})
                  .status,
              0);
    ASSERT_EQ(hostSide.run({"ip", "addr", "add", std::string(kHostAddress) + "/24", "dev", "kthost0"}).status,
              0);
    ASSERT_EQ(
        phoneSide.run({"ip", "addr", "add", std::string(kPhoneAddress) + "/24", "dev", "ktphone0"}).status,
        0);
    ASSERT_EQ(hostSide.run({"ip", "link", "set", "kthost0", "up"}).status, 0);
    ASSERT_EQ(phoneSide.run({"ip", "link", "set", "ktphone0", "up"}).status, 0);

    PollExecutor executor;
    TLSTransportFactory factory(executor, {kHostAddress});
    const Bytes key(32, 0x21);
    std::shared_ptr<Listener> listener;
    {
        InNamespace in(hostSide.name());
        ASSERT_TRUE(in.entered());
        listener = factory.makeListener(makeParameters(key), std::nullopt);
    }
    ASSERT_TRUE(listener);
    PeerSide host;
    listener->setNewConnectionHandler(
        [&](std::shared_ptr<Connection> c) { host.attach(PeerConnection::make(c)); });
    listener->start();

    std::atomic<bool> stop{false};
    std::thread phone;
    // Ends the phone thread on every way out of the test, so a failed check cannot abort the process
    // (which would leave the namespaces behind).
    struct Join {
        std::atomic<bool>& stop;
        std::thread& thread;
        ~Join() {
            stop = true;
            if (thread.joinable()) thread.join();
        }
    } join{stop, phone};
    phone = std::thread([&, port = *listener->port()] {
        InNamespace in(phoneSide.name());
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        ::inet_pton(AF_INET, kHostAddress, &address.sin_addr);
        if (!in.entered() || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ::close(fd);
            return;
        }
        auto peer = RawTLSPeer::overSocket(fd, makeTLSOptions(key).preSharedKey, "quorvale");
        while (peer && !stop && peer->read(1)) {
        }
    });
    ASSERT_TRUE(executor.runUntil([&] { return host.ready; }, std::chrono::seconds(10)));

    // Stream 1 KB every 100 ms, as a trickle of video would; cut the phone's link after a second.
    std::function<void()> tick = [&] {
        if (host.closed()) return;
        host.peer->send(WireKind::videoFrame, Bytes(1024, 0x11));
        executor.after(std::chrono::milliseconds(100), tick);
    };
    tick();
    executor.runUntil([] { return false; }, std::chrono::seconds(1));
    ASSERT_FALSE(host.closed());
    ASSERT_EQ(phoneSide.run({"ip", "link", "set", "ktphone0", "down"}).status, 0);
    const auto cut = std::chrono::steady_clock::now();
    // The user timeout is 5 s; without it the connection stays open for minutes.
    EXPECT_TRUE(executor.runUntil([&] { return host.closed(); }, std::chrono::seconds(15)));
    const auto noticed = std::chrono::steady_clock::now() - cut;
    ASSERT_TRUE(host.error);
    EXPECT_FALSE(host.error->isTLS()) << describe(host.error);
    EXPECT_EQ(host.error->domain, NetworkError::Domain::posix) << describe(host.error);
    RecordProperty("noticed_after_ms",
                   static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(noticed).count()));
}

}  // namespace
}  // namespace kestrune::testing
