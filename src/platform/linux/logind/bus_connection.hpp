#pragma once
// One D-Bus connection through sd-bus for short synchronous calls with a bounded wait. Opened on
// first use and again after it broke; signals are never asked for, so nothing piles up unread.
#include <systemd/sd-bus.h>

#include <chrono>
#include <optional>
#include <string>

namespace kestrune {

enum class BusKind { system, session };

struct BusCall {
    const char* destination;
    std::string path;
    const char* interface;
    const char* member;
};

class BusConnection {
  public:
    // address: none for the bus the environment names (DBUS_SYSTEM_BUS_ADDRESS or the system
    // socket, DBUS_SESSION_BUS_ADDRESS).
    BusConnection(BusKind kind, std::optional<std::string> address, std::chrono::milliseconds timeout);
    ~BusConnection();
    BusConnection(const BusConnection&) = delete;
    BusConnection& operator=(const BusConnection&) = delete;

    // A new method call to fill with sd_bus_message_append; null without a connection.
    sd_bus_message* newCall(const BusCall& call);
    // Sends it (and drops it); the reply, or null after an error or the time-out.
    sd_bus_message* send(sd_bus_message* call);
    // A call without arguments.
    sd_bus_message* call(const BusCall& call);
    std::optional<bool> boolProperty(const char* destination, const std::string& path, const char* interface,
                                     const char* name);

  private:
    sd_bus* bus();

    BusKind kind_;
    std::optional<std::string> address_;
    std::uint64_t timeoutUsec_;
    sd_bus* bus_ = nullptr;
};

// Frees a reply when it goes out of scope.
struct BusReply {
    sd_bus_message* message;
    explicit BusReply(sd_bus_message* m) : message(m) {}
    ~BusReply() { sd_bus_message_unref(message); }
    BusReply(const BusReply&) = delete;
    BusReply& operator=(const BusReply&) = delete;
    explicit operator bool() const { return message != nullptr; }
};

}  // namespace kestrune
