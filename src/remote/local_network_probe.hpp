#pragma once
// Whether phones on the local network can reach this computer, found by trying: a listener on any
// port and a connection to it through one of the computer's own LAN addresses. An arrival means
// allowed; a connection held back for local-network reasons, or nothing within 3 s, means denied;
// a test that cannot be set up leaves unknown. Callers read `state` later: there is no callback.
//
// One instance serves the whole process (the composition root makes it). Main executor only.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/executor.hpp"
#include "platform/tcp_self_connector.hpp"
#include "remote/local_interface.hpp"

namespace kestrune {

class LocalNetworkProbe : public std::enable_shared_from_this<LocalNetworkProbe> {
  public:
    enum class State { unknown, allowed, denied };
    using InterfaceList = std::function<std::vector<LocalInterface>()>;

    static constexpr Duration kThrottle = std::chrono::seconds(4);
    static constexpr Duration kTimeout = std::chrono::seconds(3);

    // interfaces: the computer's IPv4 addresses (LocalInterface::all in the program).
    static std::shared_ptr<LocalNetworkProbe> create(Executor& main, TcpSelfConnector& connector,
                                                     InterfaceList interfaces);

    // Starts a run unless one is in progress or, without force, the last one started 4 s ago or less.
    // Returns at once; the result reaches `state` within about 3 s.
    void run(bool force);

    State state() const { return state_; }
    // When the last run started; none (the distant past) before the first.
    std::optional<TimePoint> lastRun() const { return lastRun_; }
    // The number of the current (or last) run; every run that starts increments it.
    std::int64_t currentRun() const { return run_; }
    bool inProgress() const { return listener_ != nullptr; }

  private:
    LocalNetworkProbe(Executor& main, TcpSelfConnector& connector, InterfaceList interfaces)
        : main_(main), connector_(connector), interfaces_(std::move(interfaces)) {}

    std::optional<std::string> target() const;
    void finish(std::int64_t n, State result);
    void acceptIncoming(std::int64_t n);
    void listenerStateChanged(ProbeListener::State listenerState, std::int64_t n, const std::string& target);
    void outgoingStateChanged(ProbeConnection::State connectionState, std::int64_t n);
    void checkDenied(std::int64_t n);
    void timeout(std::int64_t n);
    // A function that runs a step on the main executor later, holding the probe weakly.
    std::function<void(std::function<void(LocalNetworkProbe&)>)> hopper();

    Executor& main_;
    TcpSelfConnector& connector_;
    InterfaceList interfaces_;
    State state_ = State::unknown;
    std::optional<TimePoint> lastRun_;
    std::unique_ptr<ProbeListener> listener_;
    std::unique_ptr<ProbeConnection> outgoing_;
    std::int64_t run_ = 0;
};

const char* toString(LocalNetworkProbe::State state);

}  // namespace kestrune
