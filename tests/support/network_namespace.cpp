/*
 * Makes a uniquely named network namespace with the ip tool and builds command lines that run
 * inside it. The constructor creates the namespace and then brings loopback up; the destructor
 * deletes what was created. command() is the common prefix that run() and commandWithPrivateRun()
 * build on.
 */
#include "support/network_namespace.hpp"

#include <unistd.h>

#include <atomic>
#include <chrono>

namespace kestrune::testing {

NetworkNamespace::NetworkNamespace() {
    static std::atomic<int> counter{0};
    if (::geteuid() != 0) {
        error_ = "needs root";
        return;
    }
    if (!haveProgram("ip")) {
        error_ = "ip is not installed";
        return;
    }
    const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count() % 1000000;
    // The pid separates processes and the counter separates objects within one, e.g.
    // kestrune-4242-0-1234; the clock part keeps a reused pid from meeting a leftover name.
    name_ = "kestrune-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + "-" +
            std::to_string(stamp);
    if (runCommand({"ip", "netns", "add", name_}).status != 0) {
        error_ = "ip netns add failed";
        return;
    }
    // Set before the loopback step, so the destructor deletes the namespace even when that step
    // fails.
    created_ = true;
    if (runCommand({"ip", "-n", name_, "link", "set", "lo", "up"}).status != 0)
        error_ = "could not bring lo up";
}

NetworkNamespace::~NetworkNamespace() {
    if (created_) runCommand({"ip", "netns", "delete", name_});
}

std::vector<std::string> NetworkNamespace::command(const std::vector<std::string>& argv) const {
    std::vector<std::string> out{"ip", "netns", "exec", name_};
    out.insert(out.end(), argv.begin(), argv.end());
    return out;
}

std::vector<std::string> NetworkNamespace::commandWithPrivateRun(const std::string& runDir,
                                                                 const std::vector<std::string>& argv) const {
    // The script is fixed; the directory and the command reach it only as arguments.
    std::vector<std::string> inner{"unshare",
                                   "--mount",
                                   "--propagation",
                                   "private",
                                   "sh",
                                   "-c",
                                   "mount --bind \"$0\" /run && exec \"$@\"",
                                   runDir};
    // sh takes the first word after the script as $0 and the rest as "$@", so runDir must stand
    // directly before the command's words.
    inner.insert(inner.end(), argv.begin(), argv.end());
    return command(inner);
}

RunResult NetworkNamespace::run(const std::vector<std::string>& argv, const SpawnOptions& options) const {
    return runCommand(command(argv), options);
}

}  // namespace kestrune::testing
