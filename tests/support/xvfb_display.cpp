/*
 * Starts an X server that picks its own display number, reads that number back through a pipe, and
 * on request starts openbox and proves that it manages windows. The constructor does this strictly
 * in order, because the window manager and the probe both need the number. A non-empty display_ is
 * the only sign of success: the failure paths leave it empty or clear it, and put the reason in
 * error_. The probe talks to the server over an XCB connection of its own, closed before the
 * constructor returns.
 */
#include "support/xvfb_display.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace kestrune::testing {

namespace {

// The 0 asks the server to create the atom if the name is new, so a lookup made before the manager
// has used the name still gives the atom it will use later. Waiting for the reply costs a round
// trip; a failed request gives XCB_ATOM_NONE.
xcb_atom_t internAtom(xcb_connection_t* c, const char* name) {
    auto* reply = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::strlen(name), name), nullptr);
    const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    std::free(reply);
    return atom;
}

bool hasProperty(xcb_connection_t* c, xcb_window_t w, xcb_atom_t atom) {
    // Reads at most one 32-bit unit of whatever type, since only the reply's type matters: the
    // server answers None when the window lacks the property. A null reply, as for a failed
    // request, counts as absent too.
    auto* reply = xcb_get_property_reply(c, xcb_get_property(c, 0, w, atom, XCB_ATOM_ANY, 0, 1), nullptr);
    const bool has = reply && reply->type != XCB_ATOM_NONE;
    std::free(reply);
    return has;
}

bool listsWindow(xcb_connection_t* c, xcb_window_t root, xcb_atom_t list, xcb_window_t w) {
    auto* reply =
        xcb_get_property_reply(c, xcb_get_property(c, 0, root, list, XCB_ATOM_WINDOW, 0, 4096), nullptr);
    bool listed = false;
    // A property that does not exist comes back with format 0, so a missing list reads as an empty
    // one.
    if (reply && reply->format == 32) {
        const auto* ids = static_cast<const xcb_window_t*>(xcb_get_property_value(reply));
        // The length is in bytes and an id takes four: 12 bytes are 3 windows.
        const int n = xcb_get_property_value_length(reply) / 4;
        for (int i = 0; i < n; ++i) listed |= ids[i] == w;
    }
    std::free(reply);
    return listed;
}

// True once the root's list no longer names w, false when the deadline passes first. The list is
// read before each poll, so a change made before the events were selected is not missed, and the
// 100 ms limit rereads it even if no event comes.
bool waitUntilUnmanaged(xcb_connection_t* c, xcb_window_t root, xcb_window_t w,
                        std::chrono::steady_clock::time_point deadline) {
    const xcb_atom_t list = internAtom(c, "_NET_CLIENT_LIST");
    const std::uint32_t mask[] = {XCB_EVENT_MASK_PROPERTY_CHANGE};
    // Event masks on a window are kept per client, so this leaves the manager's own selection on
    // the root alone.
    xcb_change_window_attributes(c, root, XCB_CW_EVENT_MASK, mask);
    pollfd p{xcb_get_file_descriptor(c), POLLIN, 0};
    while (!xcb_connection_has_error(c) && std::chrono::steady_clock::now() < deadline) {
        if (!listsWindow(c, root, list, w)) return true;
        ::poll(&p, 1, 100);
        while (auto* event = xcb_poll_for_event(c)) std::free(event);
    }
    return false;
}

// The manager names itself on the root before it manages anything, and under load a window mapped
// right then can stay unmanaged. Ready means it framed a window of ours: WM_STATE or
// _NET_FRAME_EXTENTS appears on it.
bool managerManagesAProbe(const std::string& display, std::chrono::seconds timeout) {
    xcb_connection_t* c = xcb_connect(display.c_str(), nullptr);
    bool managed = false;
    if (!xcb_connection_has_error(c)) {
        xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
        const xcb_atom_t wmState = internAtom(c, "WM_STATE");
        const xcb_atom_t extents = internAtom(c, "_NET_FRAME_EXTENTS");
        const xcb_window_t probe = xcb_generate_id(c);
        // The property change that marks the probe as managed then wakes the poll below early.
        const std::uint32_t mask[] = {XCB_EVENT_MASK_PROPERTY_CHANGE};
        xcb_create_window(c, XCB_COPY_FROM_PARENT, probe, screen->root, 0, 0, 32, 32, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_EVENT_MASK, mask);
        // One deadline covers both waits: what the framing used up is no longer there for
        // waitUntilUnmanaged.
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        // A manager that starts after the map may skip windows already up: map again until it shows.
        auto remap = std::chrono::steady_clock::now();
        pollfd p{xcb_get_file_descriptor(c), POLLIN, 0};
        while (!managed && !xcb_connection_has_error(c) && std::chrono::steady_clock::now() < deadline) {
            // True on the first pass, which does the first map, then every two seconds. Unmapping
            // a window that is not mapped does nothing.
            if (std::chrono::steady_clock::now() >= remap) {
                xcb_unmap_window(c, probe);
                xcb_map_window(c, probe);
                xcb_flush(c);
                remap = std::chrono::steady_clock::now() + std::chrono::seconds(2);
            }
            managed = hasProperty(c, probe, wmState) || hasProperty(c, probe, extents);
            if (managed) break;
            ::poll(&p, 1, 100);
            while (auto* event = xcb_poll_for_event(c)) std::free(event);
        }
        xcb_destroy_window(c, probe);
        xcb_flush(c);
        // The next client gets this connection's ids again: a probe the manager still holds would
        // be taken for the test's first window. Done once it left the manager's client list.
        if (managed) managed = waitUntilUnmanaged(c, screen->root, probe, deadline);
    }
    // xcb_connect gives a connection object even when it fails, and that one has to be released as
    // well.
    xcb_disconnect(c);
    return managed;
}

}  // namespace

XvfbDisplay::XvfbDisplay(const XvfbOptions& options) {
    if (!haveProgram("Xvfb")) {
        error_ = "Xvfb is not installed";
        return;
    }
    int fds[2];
    // Close-on-exec keeps both ends out of other children; keepFds names the write end as the one
    // this child needs.
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        error_ = "pipe failed";
        return;
    }
    const std::string screen = std::to_string(options.width) + "x" + std::to_string(options.height) + "x24";
    SpawnOptions spawn;
    spawn.keepFds = {fds[1]};
    spawn.stderrPath = dir_.file("xvfb.log");
    // Without -noreset the server would reset when its last client leaves, which the probe's
    // disconnect could be.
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
            // The parent's write end is closed above, so a server that exits early shows up as end
            // of file here instead of using up the 15 seconds.
            if (n <= 0) break;
            number.append(buf, static_cast<std::size_t>(n));
            // The number may arrive in pieces; the newline marks it complete, so the "1" of "12"
            // is not taken for the whole.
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
        // spawnOptions reads display_, so it must be set before this call.
        SpawnOptions wm = spawnOptions();
        wm.stderrPath = dir_.file("openbox.log");
        windowManager_ = ChildProcess({"openbox", "--sm-disable"}, wm);
        if (managerManagesAProbe(display_, std::chrono::seconds(30))) return;
        error_ = "openbox did not manage a window";
        // Makes ok() false; the processes started so far are left to the destructor.
        display_.clear();
    }
}

void XvfbDisplay::stopServer() {
    // The manager goes first, while the server it is connected to still runs.
    windowManager_.stop();
    server_.stop();
}

XvfbDisplay::~XvfbDisplay() {
    windowManager_.stop();
    server_.stop();
}

SpawnOptions XvfbDisplay::spawnOptions() const {
    SpawnOptions o;
    o.env["DISPLAY"] = display_;
    // A program that prefers Wayland would otherwise open on the session's compositor instead of
    // this display.
    o.unsetEnv = {"WAYLAND_DISPLAY"};
    return o;
}

}  // namespace kestrune::testing
