#include "remote/port_mapper.hpp"

#include <algorithm>

namespace kestrune {
namespace {

void addOnce(std::vector<MappingMethod>& list, const MappingMethod& method) {
    if (std::find(list.begin(), list.end(), method) == list.end()) list.push_back(method);
}

}  // namespace

std::shared_ptr<PortMapper> PortMapper::create(PortMapperEnvironment env) {
    return std::make_shared<PortMapper>(Token{}, std::move(env));
}

Duration PortMapper::renewalDelay(std::uint32_t ipv4Lifetime, std::uint32_t ipv6Lifetime) {
    Duration delay = kRenewInterval;
    for (const auto lifetime : {ipv4Lifetime, ipv6Lifetime})
        if (lifetime > 0) delay = std::min<Duration>(delay, std::chrono::seconds(lifetime) / 2);
    return std::max(delay, kRenewFloor);
}

void PortMapper::start(std::uint16_t port) {
    port_ = port;
    ++generation_;
    running_ = true;
    renewTask_.cancel();
    const auto generation = generation_;
    stateDidChange(PortMappingState::working());
    // onChange may have stopped or restarted the mapper.
    if (generation == generation_) refresh();
}

void PortMapper::stop() {
    terminate({});
}

void PortMapper::terminate(std::function<void()> onReleased) {
    ++generation_;
    running_ = false;
    renewTask_.cancel();
    renewTask_ = {};
    std::vector<MappingMethod> methods;
    if (activeMethod_) addOnce(methods, *activeMethod_);
    if (activeIPv6Method_) addOnce(methods, *activeIPv6Method_);
    for (const auto& m : droppedMethods_) addOnce(methods, m);
    activeMethod_.reset();
    activeIPv6Method_.reset();
    droppedMethods_.clear();
    stateDidChange(PortMappingState::off());
    setIPv6(IPv6Reachability::unavailable());
    release(std::move(methods), std::move(onReleased));
}

void PortMapper::refresh() {
    const auto generation = generation_;
    const auto port = port_;
    std::weak_ptr<PortMapper> weak = weak_from_this();
    env_.jobs.run([env = env_, port, generation, weak] {
        auto result = mapIPv4(env, port);
        env.main.post([weak, generation, result = std::move(result)]() mutable {
            if (auto self = weak.lock()) self->ipv4Done(generation, std::move(result));
        });
    });
}

void PortMapper::ipv4Done(std::uint64_t generation, IPv4Result ipv4) {
    if (generation != generation_ || !running_) {
        if (ipv4.method) dropped({*ipv4.method});
        return;
    }
    const auto port = port_;
    std::weak_ptr<PortMapper> weak = weak_from_this();
    env_.jobs.run([env = env_, port, generation, weak, ipv4 = std::move(ipv4)]() mutable {
        auto ipv6 = probeIPv6(env, port);
        env.main.post([weak, generation, ipv4 = std::move(ipv4), ipv6 = std::move(ipv6)]() mutable {
            if (auto self = weak.lock()) self->refreshDone(generation, std::move(ipv4), std::move(ipv6));
        });
    });
}

void PortMapper::refreshDone(std::uint64_t generation, IPv4Result ipv4, IPv6Result ipv6) {
    if (generation != generation_ || !running_) {
        std::vector<MappingMethod> made;
        if (ipv4.method) made.push_back(*ipv4.method);
        if (ipv6.method) made.push_back(*ipv6.method);
        dropped(std::move(made));
        return;
    }
    // A mapping that an earlier refresh made another way (or on another gateway or port) is released
    // rather than left to its lease.
    std::vector<MappingMethod> stale;
    auto keep = [&](const MappingMethod& m) { return m == ipv4.method || m == ipv6.method; };
    for (const auto& old : {activeMethod_, activeIPv6Method_})
        if (old && !keep(*old)) addOnce(stale, *old);
    for (const auto& m : droppedMethods_)
        if (!keep(m)) addOnce(stale, m);
    droppedMethods_.clear();
    activeIPv6Method_ = ipv6.method;
    activeMethod_ = ipv4.method;
    release(std::move(stale));

    setIPv6(std::move(ipv6.reachability));
    if (generation != generation_) return;  // onChange stopped or restarted the mapper
    stateDidChange(std::move(ipv4.state));
    if (generation != generation_) return;

    std::weak_ptr<PortMapper> weak = weak_from_this();
    renewTask_ = env_.main.after(renewalDelay(ipv4.lifetime, ipv6.lifetime), [weak, generation] {
        auto self = weak.lock();
        if (self && generation == self->generation_ && self->running_) self->refresh();
    });
}

void PortMapper::dropped(std::vector<MappingMethod> methods) {
    if (running_) {
        for (const auto& m : methods) addOnce(droppedMethods_, m);
        return;
    }
    // Stopped: nothing will take these over.
    release(std::move(methods));
}

void PortMapper::release(std::vector<MappingMethod> methods, std::function<void()> onReleased) {
    if (methods.empty()) {
        if (onReleased) env_.main.post(std::move(onReleased));
        return;
    }
    env_.jobs.run([env = env_, methods = std::move(methods), onReleased = std::move(onReleased)] {
        releaseMappings(env, methods);
        if (onReleased) env.main.post(onReleased);
    });
}

void PortMapper::stateDidChange(PortMappingState state) {
    if (state == state_) return;
    state_ = std::move(state);
    if (onChange) {
        auto callback = onChange;
        callback(state_);
    }
}

void PortMapper::setIPv6(IPv6Reachability reachability) {
    if (reachability == ipv6_) return;
    ipv6_ = std::move(reachability);
    if (onChange) {
        auto callback = onChange;
        callback(state_);
    }
}

}  // namespace kestrune
