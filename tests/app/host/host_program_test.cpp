// The host program as a user starts it, in real processes on a private X server with openbox: one
// instance per user, the termination clean-up, the login item and the signal state of what it
// starts. Every run has a new user's folders and no session bus, and listens on loopback only.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <xcb/xcb.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <thread>

#include "app/host/host_home.hpp"
#include "base/poll_executor.hpp"
#include "platform/linux/x11windows/x11_window_system.hpp"
#include "support/child_process.hpp"
#include "support/wait_until.hpp"
#include "support/xvfb_display.hpp"

namespace kestrune {
namespace {

using namespace std::chrono_literals;
using namespace kestrune::testing;

// The 'a' key's code on the display, and whether it is down.
class Keyboard {
  public:
    explicit Keyboard(const std::string& display) : c_(xcb_connect(display.c_str(), nullptr)) {
        if (xcb_connection_has_error(c_)) return;
        const xcb_setup_t* setup = xcb_get_setup(c_);
        const int count = setup->max_keycode - setup->min_keycode + 1;
        auto* map = xcb_get_keyboard_mapping_reply(
            c_, xcb_get_keyboard_mapping(c_, setup->min_keycode, static_cast<std::uint8_t>(count)), nullptr);
        if (!map) return;
        const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(map);
        for (int i = 0; i < xcb_get_keyboard_mapping_keysyms_length(map) && map->keysyms_per_keycode; ++i)
            if (syms[i] == 'a') {
                keycode_ = static_cast<std::uint8_t>(setup->min_keycode + i / map->keysyms_per_keycode);
                break;
            }
        std::free(map);
    }
    ~Keyboard() { xcb_disconnect(c_); }
    bool ok() const { return keycode_ != 0; }
    bool aIsDown() {
        auto* keys = xcb_query_keymap_reply(c_, xcb_query_keymap(c_), nullptr);
        if (!keys) return false;
        const bool down = (keys->keys[keycode_ / 8] >> (keycode_ % 8)) & 1;
        std::free(keys);
        return down;
    }

  private:
    xcb_connection_t* c_;
    std::uint8_t keycode_ = 0;
};

// A process's line of /proc/PID/status as a number ("SigBlk" and the like are hex).
std::optional<unsigned long long> statusField(pid_t pid, const std::string& name) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind(name + ":", 0) == 0) return std::stoull(line.substr(name.size() + 1), nullptr, 16);
    return std::nullopt;
}

// Gone, or ended and not yet reaped by whoever adopted it.
bool ended(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    if (!std::getline(in, stat)) return true;
    const auto close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z';
}

class HostProgramTest : public ::testing::Test {
  protected:
    void SetUp() override { KESTRUNE_REQUIRE_DISPLAY(xvfb); }

    ChildProcess launch(const std::string& program = KESTRUNE_HOST,
                        const std::map<std::string, std::string>& env = {}) {
        SpawnOptions o = home.spawnOptions(xvfb.spawnOptions());
        for (const auto& [k, v] : env) o.env[k] = v;
        o.stderrPath = home.file("host.err");
        o.stdoutPath = home.file("host.out");
        return ChildProcess({program, "--loopback-only"}, o);
    }

    // The host's window titled "Kestrune Host" as the window list has it while it is on screen.
    std::optional<WindowInfo> window(pid_t owner) {
        for (const auto& w : onScreenWindows())
            if (w.title == "Kestrune Host" && w.ownerPid == owner) return w;
        return std::nullopt;
    }
    std::vector<WindowInfo> onScreenWindows() {
        if (!windows) windows = X11WindowSystem::connect(executor, xvfb.display());
        if (!windows) return {};
        // The list keeps what it read until its connection's change notices are taken.
        executor.runUntil([] { return false; }, 20ms);
        return windows->onScreenWindows();
    }

    // What the window manager's close button does.
    void closeWindow(xcb_window_t w) {
        xcb_connection_t* c = xcb_connect(xvfb.display().c_str(), nullptr);
        auto atom = [c](const char* name) {
            auto* r = xcb_intern_atom_reply(
                c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
            const xcb_atom_t a = r ? r->atom : XCB_NONE;
            std::free(r);
            return a;
        };
        xcb_client_message_event_t m{};
        m.response_type = XCB_CLIENT_MESSAGE;
        m.format = 32;
        m.window = w;
        m.type = atom("WM_PROTOCOLS");
        m.data.data32[0] = atom("WM_DELETE_WINDOW");
        m.data.data32[1] = XCB_CURRENT_TIME;
        // Checked, so the server has taken it before the connection goes.
        std::free(xcb_request_check(
            c, xcb_send_event_checked(c, 0, w, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&m))));
        xcb_disconnect(c);
    }

    // SIGTERM to the host alone; its exit status, none when it did not end.
    static std::optional<int> terminate(ChildProcess& host) {
        ::kill(host.pid(), SIGTERM);
        return host.wait(30s);
    }

    std::string hostLog() { return readFile(home.file("host.err")); }

    XvfbDisplay xvfb{XvfbOptions{1280, 800, true, {}}};
    HostHome home;
    PollExecutor executor;
    std::unique_ptr<X11WindowSystem> windows;
};

TEST_F(HostProgramTest, ASecondLaunchShowsTheFirstOnesWindowAndLeaves) {
    // Nothing paired yet: the window shows at launch.
    ChildProcess first = launch();
    std::optional<WindowInfo> shown;
    ASSERT_TRUE(waitUntil([&] { return (shown = window(first.pid())).has_value(); }, 60s)) << hostLog();
    ASSERT_TRUE(shown->number);
    ASSERT_TRUE(shown->bounds);
    EXPECT_TRUE(shown->bounds->width >= 520 && shown->bounds->height >= 640)
        << shown->bounds->width << "x" << shown->bounds->height;

    // Closing it only hides it: the host runs on in its tray (or without one).
    closeWindow(*shown->number);
    ASSERT_TRUE(waitUntil([&] { return !window(first.pid()); }, 30s));
    EXPECT_TRUE(first.running()) << hostLog();

    ChildProcess second = launch();
    EXPECT_EQ(second.wait(30s), 0) << "the second launch did not leave";
    ASSERT_TRUE(waitUntil([&] { return window(first.pid()).has_value(); }, 30s))
        << "the first did not show its window: " << hostLog();
    EXPECT_TRUE(first.running());
    EXPECT_EQ(terminate(first), 0) << hostLog();
}

TEST_F(HostProgramTest, SIGTERMLetsGoOfHeldKeysAndEndsWithZero) {
    ASSERT_TRUE(home.pair());
    Keyboard keyboard(xvfb.display());
    ASSERT_TRUE(keyboard.ok());
    ChildProcess host = launch();
    const auto port = loopbackListeningPort(host.pid(), 60s);
    ASSERT_TRUE(port) << hostLog();

    // The phone presses 'a' and keeps it down while it stays connected.
    SpawnOptions o;
    o.stderrPath = home.file("phone.err");
    ChildProcess phone({KESTRUNE_TESTPHONE, "session", "--host", "127.0.0.1", "--port", std::to_string(*port),
                        "--key-file", home.keyFile(), "--wait", "60", "--send",
                        R"([{"key":{"_0":{"code":0,"isDown":true}}},{"sleep":120}])"},
                       o);
    ASSERT_TRUE(waitUntil([&] { return keyboard.aIsDown(); }, 60s))
        << readFile(home.file("phone.err")) << hostLog();

    EXPECT_EQ(terminate(host), 0) << hostLog();
    EXPECT_FALSE(keyboard.aIsDown()) << "the key stayed down after the host ended";
}

TEST_F(HostProgramTest, TheFirstStartFromAnInstallLocationWritesTheAutostartEntryOnce) {
    // From the build folder: not installed, no login item.
    {
        ChildProcess host = launch();
        ASSERT_TRUE(waitUntil([&] { return window(host.pid()).has_value(); }, 60s)) << hostLog();
        ASSERT_EQ(terminate(host), 0) << hostLog();
    }
    EXPECT_FALSE(std::filesystem::exists(home.autostartPath()));
    EXPECT_EQ(readFile(home.settingsPath()).find("didSetUpLoginItem"), std::string::npos)
        << "the set-up was marked done outside an install location";

    const std::string installed = home.home() + "/.local/bin/kestrune-host";
    std::filesystem::create_directories(home.home() + "/.local/bin");
    std::filesystem::copy_file(KESTRUNE_HOST, installed);
    {
        ChildProcess host = launch(installed);
        ASSERT_TRUE(waitUntil([&] { return std::filesystem::exists(home.autostartPath()); }, 60s))
            << hostLog();
        ASSERT_EQ(terminate(host), 0) << hostLog();
    }
    const std::string entry = readFile(home.autostartPath());
    EXPECT_NE(entry.find("[Desktop Entry]\n"), std::string::npos) << entry;
    EXPECT_NE(entry.find("\nType=Application\n"), std::string::npos) << entry;
    EXPECT_NE(entry.find("\nExec=\"" + installed + "\"\n"), std::string::npos) << entry;
    const auto settings = nlohmann::json::parse(readFile(home.settingsPath()), nullptr, false);
    EXPECT_EQ(settings.value("didSetUpLoginItem", false), true) << settings.dump();

    // The user turns it off: later starts leave it off.
    std::filesystem::remove(home.autostartPath());
    {
        ChildProcess host = launch(installed);
        ASSERT_TRUE(waitUntil([&] { return window(host.pid()).has_value(); }, 60s)) << hostLog();
        ASSERT_EQ(terminate(host), 0) << hostLog();
    }
    EXPECT_FALSE(std::filesystem::exists(home.autostartPath()));
}

TEST_F(HostProgramTest, AnAppTheHostOpensInheritsNoSignalStateMemorySettingOrDescriptorAndDiesOnSIGTERM) {
    ASSERT_TRUE(home.pair());
    const std::string apps = home.file("apps");
    std::filesystem::create_directories(apps + "/applications");
    std::ofstream(apps + "/applications/org.example.Sleeper.desktop")
        << "[Desktop Entry]\nType=Application\nName=Sleeper\nExec=" << KESTRUNE_TEST_WINDOW_APP
        << " --class Sleeper --record " << home.file("record") << "\n";
    ChildProcess host = launch(KESTRUNE_HOST, {{"XDG_DATA_DIRS", apps}});
    const auto port = loopbackListeningPort(host.pid(), 60s);
    ASSERT_TRUE(port) << hostLog();

    SpawnOptions o;
    o.stderrPath = home.file("phone.err");
    const auto opened = runCommand(
        {KESTRUNE_TESTPHONE, "session", "--host", "127.0.0.1", "--port", std::to_string(*port), "--key-file",
         home.keyFile(), "--send", R"([{"appAction":{"bundleID":"org.example.Sleeper","action":"open"}}])"},
        o, 60s);
    ASSERT_EQ(opened.status, 0) << opened.output << readFile(home.file("phone.err"));
    std::optional<WindowInfo> app;
    ASSERT_TRUE(waitUntil(
        [&] {
            for (const auto& w : onScreenWindows())
                if (w.title == "Sleeper 1" && w.ownerPid) app = w;
            return app.has_value();
        },
        60s))
        << hostLog();
    const pid_t pid = *app->ownerPid;

    // The host blocks and ignores SIGTERM and ignores SIGPIPE; none of it reaches the app.
    EXPECT_EQ(statusField(pid, "SigBlk"), 0u);
    const auto ignored = statusField(pid, "SigIgn");
    ASSERT_TRUE(ignored);
    EXPECT_EQ(*ignored & (1ull << (SIGTERM - 1)), 0u) << std::hex << *ignored;
    EXPECT_EQ(*ignored & (1ull << (SIGPIPE - 1)), 0u) << std::hex << *ignored;
    EXPECT_EQ(*ignored & (1ull << (SIGINT - 1)), 0u) << std::hex << *ignored;
    // The host keeps transparent huge pages off for itself only.
    EXPECT_EQ(statusField(host.pid(), "THP_enabled"), 0u);
    EXPECT_EQ(statusField(pid, "THP_enabled"), 1u);
    // Nor do its listeners, display connection or lock.
    ASSERT_TRUE(waitUntil([&] { return std::filesystem::exists(home.file("record.proc")); }, 30s));
    EXPECT_EQ(readFile(home.file("record.proc")).substr(0, 11), "fds: 0 1 2\n");

    ::kill(pid, SIGTERM);
    EXPECT_TRUE(waitUntil([&] { return ended(pid); }, 30s)) << "the app outlived a SIGTERM";
    EXPECT_TRUE(host.running()) << hostLog();
    EXPECT_EQ(terminate(host), 0) << hostLog();
}

}  // namespace
}  // namespace kestrune
