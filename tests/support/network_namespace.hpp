#pragma once
// A network namespace that one test made, with only loopback up, deleted when the object goes away.
// Needs root (ip netns add); tests skip otherwise. Traffic inside it never reaches a real network.
#include <string>
#include <vector>

#include "support/child_process.hpp"

namespace kestrune::testing {

class NetworkNamespace {
  public:
    NetworkNamespace();
    ~NetworkNamespace();
    NetworkNamespace(const NetworkNamespace&) = delete;
    NetworkNamespace& operator=(const NetworkNamespace&) = delete;

    bool ok() const { return created_; }
    const std::string& error() const { return error_; }
    const std::string& name() const { return name_; }

    // argv run inside the namespace.
    std::vector<std::string> command(const std::vector<std::string>& argv) const;
    // argv run inside the namespace with runDir mounted over /run in a private mount namespace, so
    // system daemons (dbus, avahi) keep their sockets and pid files away from the machine's.
    std::vector<std::string> commandWithPrivateRun(const std::string& runDir,
                                                   const std::vector<std::string>& argv) const;
    RunResult run(const std::vector<std::string>& argv, const SpawnOptions& options = {}) const;

  private:
    std::string name_;
    std::string error_;
    bool created_ = false;
};

#define KESTRUNE_REQUIRE_NETNS(ns)                                                \
    do {                                                                          \
        if (!(ns).ok()) GTEST_SKIP() << "no network namespace: " << (ns).error(); \
    } while (0)

}  // namespace kestrune::testing
