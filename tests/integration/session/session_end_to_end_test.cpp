// A phone says hello to a host with the real desktop services, over TLS on loopback, and checks what
// it is answered: the test phone reads the wire with its own JSON code.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <thread>

#include "support/child_process.hpp"
#include "support/pulse_server.hpp"
#include "support/xvfb_display.hpp"

namespace kestrune {
namespace {

using namespace std::chrono_literals;
using namespace kestrune::testing;
using nlohmann::json;

// Each test starts a private X display, a sound server and a host process, then lets a separate
// phone program connect to the port the host announced. The phone prints one JSON report, which
// the tests compare with what the host should have sent. Host and phone are given the same secret
// file, holding the value below. A test that needs only a finished exchange calls the blocking
// phone(); one that must act during a session starts the phone as a child process and polls with
// waitUntil.
const std::string kSecret = "5a1ad4c5420da705d8685d27ff98478e035c05900867b4d7278d09a062c4bbe3";

// Polls pred until it holds or timeout passes.
bool waitUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
    // The predicate is tried before the clock is checked, so it runs at least once even with a
    // zero timeout, and a slow one can overrun the deadline.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!pred()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

// Against the host controller over every real service.
class SessionEndToEnd : public ::testing::Test {
  protected:
    void SetUp() override {
        KESTRUNE_REQUIRE_DISPLAY(xvfb);
        KESTRUNE_REQUIRE_PULSE(pulse);
        { std::ofstream(dir.file("secret")) << kSecret << "\n"; }
        ASSERT_EQ(::chmod(dir.file("secret").c_str(), 0600), 0);
        SpawnOptions options = xvfb.spawnOptions();
        for (const auto& [k, v] : pulse.spawnOptions().env)
            if (k == "PULSE_SERVER") options.env[k] = v;
        // Nothing here creates this path, so applications installed for the user running the tests
        // stay out of the list; the fixtures directory supplies the expected ones.
        options.env["XDG_DATA_HOME"] = dir.file("nothing");
        options.env["XDG_DATA_DIRS"] = KESTRUNE_APP_FIXTURES;
        options.stdoutPath = dir.file("out");
        options.stderrPath = dir.file("err");
        host = ChildProcess({KESTRUNE_CONTROLLERHOST, "--secret-file", dir.file("secret")}, options);
        port = announcedListeningPort(host, dir.file("out"), 30s);
        ASSERT_NE(port, 0) << "the host did not listen";
    }

    // Runs a phone session to its end and returns its report. A non-zero exit is recorded as a
    // failure but the output is still parsed; text that is not JSON gives a discarded value, not
    // an exception, so callers check is_discarded() before indexing.
    json phone(std::vector<std::string> extra) {
        std::vector<std::string> argv{KESTRUNE_TESTPHONE, "session",         "--host",
                                      "127.0.0.1",        "--port",          std::to_string(port),
                                      "--key-file",       dir.file("secret")};
        argv.insert(argv.end(), extra.begin(), extra.end());
        SpawnOptions o;
        o.stderrPath = "/dev/stderr";
        const auto result = runCommand(argv, o, 60s);
        EXPECT_EQ(result.status, 0) << result.output;
        return json::parse(result.output, nullptr, false);
    }

    // Members are destroyed in reverse order, so the host goes before the directory, sound server
    // and display it was started with.
    XvfbDisplay xvfb{XvfbOptions{1280, 800, true, {}}};
    PulseServer pulse;
    TempDir dir;
    ChildProcess host;
    int port = 0;
};

TEST_F(SessionEndToEnd, HelloIsAnsweredInOrderAndAppsAndIconsFollow) {
    json report = phone({"--apps", "--icons", "12", "--name", "Ada's phone"});
    ASSERT_FALSE(report.is_discarded());
    auto order = report["order"].get<std::vector<std::string>>();
    ASSERT_GE(order.size(), 3u);
    EXPECT_EQ(order.front(), "welcome");
    EXPECT_EQ(order[1], "keyboardLayout");
    EXPECT_EQ(order.back(), "hostState");
    // Nothing is in front on a fresh display: no activeApp between them.
    EXPECT_EQ(order.size(), 3u);

    EXPECT_EQ(report["welcome"]["name"], "Session test host");
    EXPECT_EQ(report["welcome"]["hostID"], "00000000-0000-4000-8000-000000000000");
    EXPECT_EQ(report["welcome"]["protocolVersion"], 2);
    // The controller read the desktop's permissions before the port was announced.
    EXPECT_EQ(report["welcome"]["canControl"], true);
    EXPECT_EQ(report["welcome"]["canCaptureScreen"], true);
    EXPECT_FALSE(report["keyboardLayout"]["name"].get<std::string>().empty());
    EXPECT_EQ(report["keyboardLayout"]["keys"], 48);
    EXPECT_EQ(report["hostState"]["isLocked"], false);
    EXPECT_GE(report["hostState"]["volume"].get<double>(), 0.0);
    EXPECT_LE(report["hostState"]["volume"].get<double>(), 1.0);

    auto apps = report["apps"].get<std::vector<std::string>>();
    EXPECT_NE(std::find(apps.begin(), apps.end(), "org.example.Alpha"), apps.end());
    // The loop below passes on an empty list, so this flag is what proves that icons came at all
    // and that Alpha's was among them.
    bool alphaIcon = false;
    for (const auto& icon : report["icons"]) {
        EXPECT_TRUE(icon["png"].get<bool>()) << icon.dump();
        alphaIcon |= icon["bundleID"] == "org.example.Alpha";
    }
    EXPECT_TRUE(alphaIcon) << report["icons"].dump();
    EXPECT_TRUE(report["errors"].empty());
}

// Reads the whole file afresh on each call, so text half written at one poll is found at a later
// one. A file that does not exist yet reads as empty, which lets polling start before the child
// creates it.
bool fileHolds(const std::string& path, const std::string& text) {
    std::ifstream in(path);
    const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return all.find(text) != std::string::npos;
}

TEST_F(SessionEndToEnd, ASecondPhoneReplacesTheFirstWhichHadTheClipboard) {
    SpawnOptions a;
    a.stdoutPath = dir.file("a.out");
    a.stderrPath = dir.file("a.err");
    // Started as a child because phone() would block until the session ended, and this one must
    // still be connected when the second phone arrives.
    ChildProcess first(
        {KESTRUNE_TESTPHONE, "session", "--host", "127.0.0.1", "--port", std::to_string(port), "--key-file",
         dir.file("secret"), "--name", "Phone A", "--wait", "60", "--linger", "60"},
        a);
    ASSERT_TRUE(waitUntil([&] { return fileHolds(dir.file("a.err"), "answered"); }, 60s));
    // Another program copies: the primary phone is sent it on the next tick.
    { std::ofstream(dir.file("copied")) << "from the desk"; }
    SpawnOptions owner = xvfb.spawnOptions();
    owner.stdoutPath = dir.file("owner.out");
    ChildProcess copy({KESTRUNE_CLIPBOARD_OWNER, dir.file("copied")}, owner);
    // The copy has to reach the first phone before the second connects, or the first one's report
    // could lack the macClipboard entry checked below.
    ASSERT_TRUE(waitUntil([&] { return fileHolds(dir.file("a.err"), "got macClipboard"); }, 30s));

    json second = phone({"--name", "Phone B"});
    ASSERT_FALSE(second.is_discarded());
    EXPECT_EQ(second["order"].front(), "welcome");
    EXPECT_EQ(second["order"].back(), "hostState");
    ASSERT_TRUE(first.wait(60s).has_value());
    std::ifstream in(dir.file("a.out"));
    json replaced = json::parse(in, nullptr, false);
    ASSERT_FALSE(replaced.is_discarded());
    EXPECT_EQ(replaced["macClipboard"], "from the desk");
    EXPECT_EQ(replaced["replaced"]["by"], "Phone B");
    EXPECT_EQ(replaced["later"].back(), "replaced");
    EXPECT_EQ(replaced["closed"], true) << "the host closes the replaced phone";
}

TEST_F(SessionEndToEnd, AQuickActionGetsTheWelcomeOnly) {
    json report = phone({"--quick", "--wait", "3"});
    ASSERT_FALSE(report.is_discarded());
    // Comparing the whole array rejects a missing welcome as well as any message listed after it,
    // such as hostState.
    EXPECT_EQ(report["order"], json::array({"welcome"}));
}

// The geometry xdotool reads for the X window named title: X, Y, WIDTH, HEIGHT.
std::map<std::string, int> windowGeometry(const SpawnOptions& display, const std::string& title) {
    std::map<std::string, int> values;
    auto found = runCommand({"xdotool", "search", "--name", "^" + title + "$"}, display, 10s);
    // An empty map means no such window, so callers can poll before it opens. The title is
    // searched as a regular expression, anchored so that a longer title containing it does not
    // match.
    if (found.status != 0 || found.output.empty()) return values;
    const std::string id = found.output.substr(0, found.output.find('\n'));
    auto geometry = runCommand({"xdotool", "getwindowgeometry", "--shell", id}, display, 10s);
    for (std::size_t at = 0; at < geometry.output.size();) {
        const auto end = geometry.output.find('\n', at);
        // A line WIDTH=600 is stored as 600 under "WIDTH". On a last line without a newline, end
        // is npos and substr stops at the end of the text.
        const std::string line = geometry.output.substr(at, end - at);
        if (const auto eq = line.find('='); eq != std::string::npos)
            values[line.substr(0, eq)] = std::atoi(line.c_str() + eq + 1);
        if (end == std::string::npos) break;
        at = end + 1;
    }
    return values;
}

std::optional<std::pair<int, int>> windowPosition(const SpawnOptions& display, const std::string& title) {
    auto g = windowGeometry(display, title);
    // Checks for presence, not for a non-zero value, since 0 is a valid coordinate.
    if (!g.count("X") || !g.count("Y")) return std::nullopt;
    return std::pair{g["X"], g["Y"]};
}

std::optional<std::pair<int, int>> windowSize(const SpawnOptions& display, const std::string& title) {
    auto g = windowGeometry(display, title);
    // Indexing adds a 0 for a missing key, so an absent size and a zero one both give no size.
    if (!g["WIDTH"] || !g["HEIGHT"]) return std::nullopt;
    return std::pair{g["WIDTH"], g["HEIGHT"]};
}

TEST_F(SessionEndToEnd, StreamChangesShowInWhatThePhoneDecodes) {
    if (!haveProgram("xdotool")) GTEST_SKIP() << "xdotool is not installed";
    const SpawnOptions display = xvfb.spawnOptions();
    ChildProcess window({KESTRUNE_TEST_WINDOW, "100", "100", "600", "400", "Followed"}, display);
    ASSERT_TRUE(waitUntil([&] { return windowSize(display, "Followed").has_value(); }, 20s));

    // On the 1280x800 screen: 1280x720 at 30, then 1920x1080 at 60, then the front window for a
    // portrait view, then off.
    SpawnOptions o;
    o.stdoutPath = dir.file("phone.out");
    o.stderrPath = dir.file("phone.err");
    // Runs beside the test, which moves and closes the window during the stream; the name hides
    // the fixture's phone() here. Each change starts with its time in seconds, so those steps must
    // fall between second 4, when the window is asked for, and second 30, when the stream goes
    // off.
    ChildProcess phone({KESTRUNE_TESTPHONE,
                        "stream",
                        "--host",
                        "127.0.0.1",
                        "--port",
                        std::to_string(port),
                        "--key-file",
                        dir.file("secret"),
                        "--width",
                        "1280",
                        "--height",
                        "720",
                        "--fps",
                        "30",
                        "--seconds",
                        "33",
                        "--change",
                        "2:1920:1080:60",
                        "--change",
                        "4:720:1280:30:window",
                        "--change",
                        "30:off"},
                       o);
    // The fitter makes the window portrait; a move of it is followed without a restart.
    ASSERT_TRUE(waitUntil(
        [&] {
            auto size = windowSize(display, "Followed");
            return size && size->second > size->first;
        },
        20s))
        << "the window was not fitted to the phone's view";
    const auto fittedAt = windowPosition(display, "Followed");
    ASSERT_EQ(
        runCommand({"xdotool", "search", "--name", "^Followed$", "windowmove", "%1", "40", "20"}, display)
            .status,
        0);
    // Moved, the window keeps its size and the stream its format; closed, the phone gets the display.
    ASSERT_TRUE(waitUntil([&] { return windowPosition(display, "Followed") != fittedAt; }, 20s));
    // Closing the window while the stream still runs is what brings the fourth size, the display
    // again.
    window.stop();
    ASSERT_TRUE(phone.wait(60s).has_value());
    std::ifstream in(dir.file("phone.out"));
    json report = json::parse(in, nullptr, false);
    ASSERT_FALSE(report.is_discarded());
    EXPECT_EQ(report["decodeErrors"], 0);

    // The distinct sizes in the order they came.
    std::vector<std::pair<int, int>> sizes;
    double lastFormatAt = 0;
    for (const auto& f : report["formatLog"]) {
        std::pair<int, int> size{f[0].get<int>(), f[1].get<int>()};
        lastFormatAt = f[2].get<double>();
        // Only neighbouring repeats are dropped: a new format at an unchanged size adds nothing,
        // while a size that returns after another counts again.
        if (sizes.empty() || sizes.back() != size) sizes.push_back(size);
    }
    ASSERT_EQ(sizes.size(), 4u) << report["formatLog"].dump();
    // The scale is the smaller of 1280/1280 and 720/800, which is 0.9, so 1280x800 becomes
    // 1152x720.
    EXPECT_EQ(sizes[0], std::pair(1152, 720)) << "the screen fitted into 1280x720";
    EXPECT_EQ(sizes[1], std::pair(1280, 800)) << "the whole screen, which fits 1920x1080";
    EXPECT_GT(sizes[2].second, sizes[2].first) << "the followed window is portrait";
    // The smaller ratio is now 720/1280 = 0.5625, and 800 times that is 450.
    EXPECT_EQ(sizes[3], std::pair(720, 450)) << "the screen again, fitted to the portrait request";
    EXPECT_LT(lastFormatAt, 30.0);
    // The phone runs until second 33, so a stream that went on after the stop at 30 would pass
    // this limit; two seconds are left for late frames.
    EXPECT_LT(report["lastFrameSeconds"].get<double>(), 32.0) << "frames came after the stop";
}

}  // namespace
}  // namespace kestrune
