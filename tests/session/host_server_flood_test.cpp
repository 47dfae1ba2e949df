// Idle and half-sent handshakes from many loopback addresses, kept up and reopened as the host cuts
// them, must not keep a phone with the key out.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "base/poll_executor.hpp"
#include "protocol/transport_parameters.hpp"
#include "session/host_server.hpp"
#include "session/raw_tls_peer.hpp"
#include "session/tls_transport_factory.hpp"

using namespace kestrune;
using namespace kestrune::testing;
using namespace std::chrono_literals;

namespace {

const std::string kHostID = "0A1B2C3D-1111-4222-8333-444455556666";
const Bytes kSecret(32, 0x5a);

// The start of a ClientHello: a record header announcing 512 bytes, then a handshake header; the
// rest never comes.
const Bytes kPartialHello = {0x16, 0x03, 0x01, 0x02, 0x00, 0x01, 0x00, 0x01, 0xfc, 0x03, 0x03, 0x11, 0x22};

// Non-blocking connect from 127.0.0.<source> (any port) to 127.0.0.1:port; -1 on failure.
int connectFrom(int source, std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return -1;
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl((127u << 24) | static_cast<std::uint32_t>(source));
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    remote.sin_port = htons(port);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        (::connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0 && errno != EINPROGRESS)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Holds idle and partial-hello connections open from its own thread, reopening each as it is cut.
class Flood {
  public:
    Flood(std::uint16_t port, int idle, int partial) : port_(port) {
        for (int i = 0; i < idle + partial; ++i) {
            // Four to an address, as many addresses as that takes, none of them the phone's.
            slots_.push_back({-1, i >= idle, false, 10 + i / 4});
        }
        thread_ = std::thread([this] { run(); });
    }
    ~Flood() {
        stop_ = true;
        thread_.join();
        for (auto& s : slots_)
            if (s.fd >= 0) ::close(s.fd);
    }
    int reopened() const { return reopened_; }

  private:
    struct Slot {
        int fd;
        bool partial;
        bool sent;
        int source;
    };
    void open(Slot& s) {
        if (s.fd >= 0) {
            ::close(s.fd);
            ++reopened_;
        }
        s.fd = connectFrom(s.source, port_);
        s.sent = false;
    }
    void run() {
        for (auto& s : slots_) open(s);
        std::vector<pollfd> fds(slots_.size());
        while (!stop_) {
            for (std::size_t i = 0; i < slots_.size(); ++i) {
                if (slots_[i].fd < 0) open(slots_[i]);
                const bool wantsWrite = slots_[i].partial && !slots_[i].sent;
                fds[i] = {slots_[i].fd, static_cast<short>(POLLIN | (wantsWrite ? POLLOUT : 0)), 0};
            }
            if (::poll(fds.data(), fds.size(), 50) <= 0) continue;
            for (std::size_t i = 0; i < slots_.size(); ++i) {
                Slot& s = slots_[i];
                if (fds[i].revents & (POLLIN | POLLERR | POLLHUP)) {
                    char buffer[512];
                    // The host cut it (or refused it): come straight back.
                    if (::recv(s.fd, buffer, sizeof buffer, 0) <= 0) open(s);
                    continue;
                }
                if ((fds[i].revents & POLLOUT) && !s.sent) {
                    s.sent = ::send(s.fd, kPartialHello.data(), kPartialHello.size(), MSG_NOSIGNAL) > 0;
                }
            }
        }
    }

    std::uint16_t port_;
    std::vector<Slot> slots_;
    std::atomic<bool> stop_{false};
    std::atomic<int> reopened_{0};
    std::thread thread_;
};

}  // namespace

TEST(HostServerFlood, PhoneWithTheKeyGetsInWhileSilentAndHalfSentHandshakesHoldEverySlot) {
    PollExecutor executor;
    TLSTransportFactory transport{executor, {"127.0.0.1"}};
    HostServer::Config config;
    config.sessionPort = 0;
    auto server = std::make_shared<HostServer>(executor, transport, nullptr, config);
    std::uint16_t port = 0;
    server->onPortChange = [&](std::uint16_t p) { port = p; };
    std::vector<std::shared_ptr<PeerConnection>> clients;
    server->onClient = [&](auto peer) { clients.push_back(peer); };
    server->start(kHostID, kSecret, "Test Mac");
    ASSERT_TRUE(executor.runUntil([&] { return port != 0; }, 5s));

    Flood flood(port, 16, 200);
    ASSERT_TRUE(executor.runUntil([&] { return server->handshakingCount() == 16; }, 10s));
    // Let the host cut a first round, so reopened connections are in play too.
    ASSERT_TRUE(executor.runUntil([&] { return flood.reopened() > 16; }, 20s));

    const TLSOptions tls = makeTLSOptions(kSecret);
    constexpr int kTries = 30;
    std::atomic<int> done{0};
    std::vector<bool> connected(kTries, false);
    std::vector<std::chrono::milliseconds> took(kTries);
    std::thread phone([&] {
        for (int i = 0; i < kTries; ++i) {
            const auto begin = std::chrono::steady_clock::now();
            auto peer = RawTLSPeer::connect(port, tls.preSharedKey, tls.identity);
            took[i] = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                            begin);
            connected[i] = peer != nullptr;
            if (peer) peer->closeCleanly();
            ++done;
        }
    });
    const bool finished = executor.runUntil([&] { return done == kTries; }, 120s);
    phone.join();
    ASSERT_TRUE(finished);
    RecordProperty("slowestTryMs", static_cast<int>(std::max_element(took.begin(), took.end())->count()));
    for (int i = 0; i < kTries; ++i) {
        EXPECT_TRUE(connected[i]) << "try " << i;
        EXPECT_LT(took[i], 1000ms) << "try " << i;
    }
    EXPECT_TRUE(executor.runUntil([&] { return clients.size() == kTries; }, 10s)) << clients.size();
    EXPECT_GT(flood.reopened(), 16);
}
