#pragma once
// A private D-Bus session bus for one test: its own dbus-daemon with no service activation (nothing
// starts behind the test's back), ended by pid when the object goes away.
#include <string>

#include "support/child_process.hpp"

namespace kestrune::testing {

class DbusSession {
  public:
    DbusSession();
    ~DbusSession();
    DbusSession(const DbusSession&) = delete;
    DbusSession& operator=(const DbusSession&) = delete;

    bool ok() const { return !address_.empty(); }
    const std::string& error() const { return error_; }
    // For DBUS_SESSION_BUS_ADDRESS.
    const std::string& address() const { return address_; }
    // Environment for child processes on this bus.
    SpawnOptions spawnOptions() const;

  private:
    TempDir dir_;
    ChildProcess daemon_;
    std::string address_;
    std::string error_;
};

#define KESTRUNE_REQUIRE_DBUS(bus)                                      \
    do {                                                                \
        if (!(bus).ok()) GTEST_SKIP() << "no D-Bus: " << (bus).error(); \
    } while (0)

}  // namespace kestrune::testing
