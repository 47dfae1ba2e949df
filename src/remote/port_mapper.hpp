#pragma once
// Keeps the host's session port reachable from the internet while the user allows it: asks the home
// router for a TCP mapping (NAT-PMP, then PCP, then UPnP IGD), finds out why when none works, asks
// the IPv6 router to let the port through, renews the mappings and releases them when stopped.
// Lives on the main executor; the router exchanges run as background jobs that carry values only.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "base/executor.hpp"
#include "remote/port_mapper_environment.hpp"
#include "remote/port_mapper_jobs.hpp"
#include "remote/port_mapping_state.hpp"

namespace kestrune {

class PortMapper : public std::enable_shared_from_this<PortMapper> {
  public:
    // Renewal comes at most this long after a refresh, and earlier when a router grants a short
    // lease: at half of it, but never sooner than the floor.
    static constexpr Duration kRenewInterval = std::chrono::seconds(1440);
    static constexpr Duration kRenewFloor = std::chrono::seconds(60);

    static std::shared_ptr<PortMapper> create(PortMapperEnvironment env);

    // Maps this port now and keeps it mapped; a refresh in flight is dropped.
    void start(std::uint16_t port);
    // Stops renewing and releases the mappings in the background.
    void stop();
    // stop() for the host's clean-up at exit: onReleased runs on the main executor once the routers
    // have been asked to delete every mapping (or the asks have failed).
    void terminate(std::function<void()> onReleased);

    const PortMappingState& state() const { return state_; }
    const IPv6Reachability& ipv6() const { return ipv6_; }
    std::uint16_t port() const { return port_; }

    // Runs on the main executor after state or ipv6 takes a different value, with the current state;
    // ipv6 already holds its new value. A refresh that changes both reports the IPv6 change first.
    std::function<void(const PortMappingState&)> onChange;

    // When the next refresh comes after one whose mappings were granted these lifetimes (0: none).
    static Duration renewalDelay(std::uint32_t ipv4Lifetime, std::uint32_t ipv6Lifetime);

  private:
    struct Token {};

  public:
    // Through create() only: the mapper's jobs hold it weakly.
    PortMapper(Token, PortMapperEnvironment env) : env_(std::move(env)) {}

  private:
    void refresh();
    void ipv4Done(std::uint64_t generation, IPv4Result ipv4);
    void refreshDone(std::uint64_t generation, IPv4Result ipv4, IPv6Result ipv6);
    void dropped(std::vector<MappingMethod> methods);
    void release(std::vector<MappingMethod> methods, std::function<void()> onReleased = {});
    void stateDidChange(PortMappingState state);
    void setIPv6(IPv6Reachability reachability);

    PortMapperEnvironment env_;
    PortMappingState state_;
    IPv6Reachability ipv6_;
    std::uint16_t port_ = 0;
    bool running_ = false;
    // Each start and stop begins a new generation; a job's results from an older one are dropped.
    std::uint64_t generation_ = 0;
    TaskHandle renewTask_;
    std::optional<MappingMethod> activeMethod_;
    std::optional<MappingMethod> activeIPv6Method_;
    // Mappings made by refreshes whose results were dropped while running: released at the next
    // applied refresh unless that refresh made the same one again.
    std::vector<MappingMethod> droppedMethods_;
};

}  // namespace kestrune
