/*
 * Starts a dbus-daemon from a configuration written into the temp directory and learns its address
 * through a pipe. The constructor does all the work and ends with either an address or an error;
 * ok() looks at the address alone, so the failing paths leave it empty. spawnOptions() passes the
 * address on to child processes, and the destructor stops the daemon.
 */
#include "support/dbus_session.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <fstream>

namespace kestrune::testing {

DbusSession::DbusSession() {
    if (!haveProgram("dbus-daemon")) {
        error_ = "dbus-daemon is not installed";
        return;
    }
    const std::string config = dir_.file("session.conf");
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before the daemon reads it.
    std::ofstream(config)
        << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig><type>session</type>\n"
           "<listen>unix:path="
        << dir_.file("bus")
        << "</listen>\n<auth>EXTERNAL</auth>\n"
           "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
           "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy>\n"
           "</busconfig>\n";
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        error_ = "pipe failed";
        return;
    }
    SpawnOptions spawn;
    // Both pipe ends are close-on-exec, so the write end is listed here for the daemon, which gets
    // the same number in --print-address.
    spawn.keepFds = {fds[1]};
    spawn.stderrPath = dir_.file("dbus.log");
    daemon_ = ChildProcess({"dbus-daemon", "--config-file=" + config, "--nofork", "--nopidfile",
                            "--print-address=" + std::to_string(fds[1])},
                           spawn);
    ::close(fds[1]);
    // The address is printed once the bus listens.
    std::string printed;
    pollfd p{fds[0], POLLIN, 0};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The address may arrive in pieces, so reading goes on until a newline. The short poll lets
    // the deadline be checked.
    while (std::chrono::steady_clock::now() < deadline && printed.find('\n') == std::string::npos) {
        if (::poll(&p, 1, 100) <= 0) continue;
        char buf[256];
        const auto n = ::read(fds[0], buf, sizeof buf);
        if (n <= 0) break;
        printed.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fds[0]);
    const auto newline = printed.find('\n');
    if (newline == std::string::npos || newline == 0) {
        error_ = "dbus-daemon did not report its address";
        daemon_.stop();
        return;
    }
    address_ = printed.substr(0, newline);
}

DbusSession::~DbusSession() {
    daemon_.stop();
}

SpawnOptions DbusSession::spawnOptions() const {
    SpawnOptions o;
    o.env["DBUS_SESSION_BUS_ADDRESS"] = address_;
    return o;
}

}  // namespace kestrune::testing
