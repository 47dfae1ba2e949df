#include "support/xvfb_display.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace kestrune::testing {

XvfbDisplay::XvfbDisplay(const XvfbOptions& options) {
    if (!haveProgram("Xvfb")) {
        error_ = "Xvfb is not installed";
        return;
    }
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        error_ = "pipe failed";
        return;
    }
    const std::string screen = std::to_string(options.width) + "x" + std::to_string(options.height) + "x24";
    SpawnOptions spawn;
    spawn.keepFds = {fds[1]};
    spawn.stderrPath = dir_.file("xvfb.log");
    std::vector<std::string> argv = {
        "Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", screen, "-nolisten",
        "tcp",  "-noreset",   "+extension",           "RANDR"};
    argv.insert(argv.end(), options.extraArguments.begin(), options.extraArguments.end());
    server_ = ChildProcess(argv, spawn);
    ::close(fds[1]);
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (std::chrono::steady_clock::now() < deadline) {
        if (::poll(&p, 1, 100) > 0) {
            char buf[32];
            const auto n = ::read(fds[0], buf, sizeof buf);
            if (n <= 0) break;
            number.append(buf, static_cast<std::size_t>(n));
            if (number.find('\n') != std::string::npos) break;
        }
    }
    ::close(fds[0]);
    while (!number.empty() && (number.back() == '\n' || number.back() == ' ')) number.pop_back();
    if (number.empty()) {
        error_ = "Xvfb did not report a display";
        server_.stop();
        return;
    }
    display_ = ":" + number;
    if (options.windowManager) {
        if (!haveProgram("openbox")) {
            error_ = "openbox is not installed";
            display_.clear();
            return;
        }
        SpawnOptions wm = spawnOptions();
        wm.stderrPath = dir_.file("openbox.log");
        windowManager_ = ChildProcess({"openbox", "--sm-disable"}, wm);
        // Ready once the root window names its manager.
        for (int i = 0; i < 100; ++i) {
            auto r = runCommand({"xprop", "-root", "_NET_SUPPORTING_WM_CHECK"}, spawnOptions());
            if (r.status == 0 && r.output.find("window id") != std::string::npos) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        error_ = "openbox did not start";
        display_.clear();
    }
}

XvfbDisplay::~XvfbDisplay() {
    windowManager_.stop();
    server_.stop();
}

SpawnOptions XvfbDisplay::spawnOptions() const {
    SpawnOptions o;
    o.env["DISPLAY"] = display_;
    o.unsetEnv = {"WAYLAND_DISPLAY"};
    return o;
}

}  // namespace kestrune::testing
