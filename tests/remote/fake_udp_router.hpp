#pragma once
// A UDP server on a test's own address that answers each datagram through a handler: a NAT-PMP or
// PCP router, or an SSDP responder. It can answer from a second address to look like another host.
#include <netinet/in.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/bytes.hpp"

namespace kestrune::testing {

struct UdpDatagram {
    Bytes payload;
    std::string sourceAddress;
};

class FakeUdpRouter {
  public:
    // Answers to send back for one datagram (none, one or several).
    using Handler = std::function<std::vector<Bytes>(const UdpDatagram& request, std::size_t index)>;

    // port 0 picks a free port. replyFrom, when set, is the address the answers leave from.
    FakeUdpRouter(const std::string& address, std::uint16_t port, Handler handler,
                  const std::string& replyFrom = {});
    ~FakeUdpRouter();
    FakeUdpRouter(const FakeUdpRouter&) = delete;
    FakeUdpRouter& operator=(const FakeUdpRouter&) = delete;

    bool ok() const { return fd_ >= 0; }
    std::uint16_t port() const { return port_; }
    std::vector<UdpDatagram> received() const;
    bool waitForDatagrams(std::size_t count, std::chrono::milliseconds timeout) const;
    // Joins the SSDP group on the interface that has interfaceAddress.
    bool joinGroup(const std::string& group, const std::string& interfaceAddress);

  private:
    void loop();
    Handler handler_;
    int fd_ = -1;
    int replyFd_ = -1;
    int stopFd_ = -1;
    std::uint16_t port_ = 0;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<UdpDatagram> received_;
    std::thread thread_;
};

}  // namespace kestrune::testing
