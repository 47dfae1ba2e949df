#include "platform/linux/logind/bus_connection.hpp"

namespace kestrune {
namespace {

// sd_bus_call waits for the connection's handshake without any limit of its own (a bus that
// accepts but never answers would hold the main thread for minutes): finish it within ours.
bool waitUntilReady(sd_bus* bus, std::chrono::microseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (sd_bus_is_ready(bus) > 0) return true;
        const int r = sd_bus_process(bus, nullptr);
        if (r < 0) return false;
        if (r > 0) continue;
        const auto left = std::chrono::duration_cast<std::chrono::microseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || sd_bus_wait(bus, static_cast<std::uint64_t>(left.count())) < 0) return false;
    }
}

}  // namespace

BusConnection::BusConnection(BusKind kind, std::optional<std::string> address,
                             std::chrono::milliseconds timeout)
    : kind_(kind),
      address_(std::move(address)),
      timeoutUsec_(static_cast<std::uint64_t>(std::chrono::microseconds(timeout).count())) {}

// Nothing to flush: every call waited for its reply.
BusConnection::~BusConnection() {
    if (bus_) sd_bus_close_unref(bus_);
}

sd_bus* BusConnection::bus() {
    if (bus_ && sd_bus_is_open(bus_) > 0) return bus_;
    // sd_bus_close_unref returns null, so bus_ does not dangle if the reopening below fails.
    if (bus_) bus_ = sd_bus_close_unref(bus_);
    sd_bus* bus = nullptr;
    int r = 0;
    if (address_) {
        r = sd_bus_new(&bus);
        if (r >= 0) r = sd_bus_set_address(bus, address_->c_str());
        // Without this the connection would not say Hello to the bus daemon, which then would not
        // route its calls.
        if (r >= 0) r = sd_bus_set_bus_client(bus, 1);
        if (r >= 0) r = sd_bus_start(bus);
    } else {
        r = kind_ == BusKind::system ? sd_bus_open_system(&bus) : sd_bus_open_user(&bus);
    }
    if (r < 0 || !waitUntilReady(bus, std::chrono::microseconds(timeoutUsec_))) {
        sd_bus_close_unref(bus);
        return nullptr;
    }
    sd_bus_set_method_call_timeout(bus, timeoutUsec_);
    bus_ = bus;
    return bus_;
}

sd_bus_message* BusConnection::newCall(const BusCall& call) {
    sd_bus* b = bus();
    if (!b) return nullptr;
    sd_bus_message* m = nullptr;
    if (sd_bus_message_new_method_call(b, &m, call.destination, call.path.c_str(), call.interface,
                                       call.member) < 0)
        return nullptr;
    return m;
}

sd_bus_message* BusConnection::send(sd_bus_message* call) {
    if (!call) return nullptr;
    sd_bus_message* reply = nullptr;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    const int r = sd_bus_call(bus_, call, timeoutUsec_, &error, &reply);
    sd_bus_error_free(&error);
    // Dropped on success and failure alike, so callers must not touch the message after send().
    sd_bus_message_unref(call);
    // Whatever else arrived meanwhile (the bus's own notices) is read and dropped.
    while (bus_ && sd_bus_process(bus_, nullptr) > 0) {
    }
    return r < 0 ? nullptr : reply;
}

sd_bus_message* BusConnection::call(const BusCall& call) {
    return send(newCall(call));
}

std::optional<bool> BusConnection::boolProperty(const char* destination, const std::string& path,
                                                const char* interface, const char* name) {
    sd_bus_message* m = newCall({destination, path, "org.freedesktop.DBus.Properties", "Get"});
    if (!m || sd_bus_message_append(m, "ss", interface, name) < 0) {
        sd_bus_message_unref(m);
        return std::nullopt;
    }
    BusReply reply(send(m));
    // sd-bus writes a D-Bus boolean as an int, so a bool here would be overrun.
    int value = 0;
    if (!reply || sd_bus_message_read(reply.message, "v", "b", &value) < 0) return std::nullopt;
    return value != 0;
}

}  // namespace kestrune
