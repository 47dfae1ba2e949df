#pragma once
// Hops found in process: one UDP datagram per TTL, all sent at once, and the ICMP time-exceeded or
// unreachable that comes back read from each socket's error queue (IP_RECVERR). No tool is run, and
// no probe waits longer than its time limit.
#include "base/executor.hpp"
#include "base/serial_queue.hpp"
#include "platform/hop_prober.hpp"

namespace kestrune {

class UdpHopProber final : public HopProber {
  public:
    // Results are posted to main; main must outlive the prober.
    explicit UdpHopProber(Executor& main) : main_(main) {}
    void trace(std::uint32_t target, HopProbeOptions options,
               std::function<void(std::vector<Hop>)> onDone) override;

    // The probes themselves, blocking the caller for up to one probe time limit: for jobs that already
    // run off the main executor.
    static std::vector<Hop> traceNow(std::uint32_t target, HopProbeOptions options);

  private:
    Executor& main_;
    SerialQueue queue_{"hop-prober"};  // declared last: joined before main_ could go
};

}  // namespace kestrune
