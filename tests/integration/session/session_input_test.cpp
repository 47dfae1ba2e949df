// The test phone's input, over TLS on loopback through a host with the real desktop services, as
// another X client on the display sees it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit

#include <algorithm>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <thread>

#include "integration/input/input_recorder.hpp"
#include "support/child_process.hpp"
#include "support/xvfb_display.hpp"

namespace kestrune {
namespace {

using namespace std::chrono_literals;
using namespace kestrune::testing;
using nlohmann::json;
using Kind = RecordedEvent::Kind;

const std::string kSecret = "5a1e2d3c4b5a69788796a5b4c3d2e1f00f1e2d3c4b5a69788796a5b4c3d2e1f0";

json key(int code, bool down) {
    return {{"key", {{"_0", {{"code", code}, {"isDown", down}}}}}};
}
json move(double dx, double dy) {
    return {{"pointerMove", {{"dx", dx}, {"dy", dy}}}};
}
json scroll(double dx, double dy, const char* phase) {
    return {{"scroll", {{"_0", {{"dx", dx}, {"dy", dy}, {"phase", phase}}}}}};
}
json sleep(double seconds) {
    return {{"sleep", seconds}};
}

// Against the host controller over every real service.
class SessionInput : public ::testing::Test {
  protected:
    void SetUp() override {
        KESTRUNE_REQUIRE_DISPLAY(xvfb);
        recorder = std::make_unique<InputRecorder>(xvfb.display());
        ASSERT_TRUE(recorder->ok()) << recorder->error();
        { std::ofstream(dir.file("secret")) << kSecret << "\n"; }
        ASSERT_EQ(::chmod(dir.file("secret").c_str(), 0600), 0);
        SpawnOptions options = xvfb.spawnOptions();
        options.env["PULSE_SERVER"] = "unix:" + dir.file("no-pulse");  // no sound server of anyone's
        options.env["XDG_DATA_HOME"] = dir.file("nothing");
        options.env["XDG_DATA_DIRS"] = dir.file("nothing");
        options.stdoutPath = dir.file("out");
        options.stderrPath = dir.file("err");
        host = ChildProcess({KESTRUNE_CONTROLLERHOST, "--secret-file", dir.file("secret")}, options);
        port = announcedListeningPort(host, dir.file("out"), 30s);
        ASSERT_NE(port, 0) << "the host did not listen";
    }
    void TearDown() override {
        if (xvfb.ok()) setCapsLock(false);
    }

    json phone(const json& steps) {
        std::vector<std::string> argv{
            KESTRUNE_TESTPHONE, "session",          "--host", "127.0.0.1", "--port", std::to_string(port),
            "--key-file",       dir.file("secret"), "--wait", "60",        "--send", steps.dump()};
        SpawnOptions o;
        o.stderrPath = "/dev/stderr";
        const auto result = runCommand(argv, o, 90s);
        EXPECT_EQ(result.status, 0) << result.output << "\nhost: " << hostLog();
        return json::parse(result.output, nullptr, false);
    }

    std::string hostLog() const {
        std::ifstream in(dir.file("err"));
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    xcb_connection_t* connect() const {
        xcb_connection_t* c = xcb_connect(xvfb.display().c_str(), nullptr);
        std::free(xcb_xkb_use_extension_reply(c, xcb_xkb_use_extension(c, 1, 0), nullptr));
        return c;
    }
    void setCapsLock(bool on) const {
        xcb_connection_t* c = connect();
        xcb_xkb_latch_lock_state(c, XCB_XKB_ID_USE_CORE_KBD, XCB_MOD_MASK_LOCK, on ? XCB_MOD_MASK_LOCK : 0, 0,
                                 0, 0, 0, 0);
        std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
        xcb_disconnect(c);
    }
    bool capsLockOn() const {
        xcb_connection_t* c = connect();
        auto* state = xcb_xkb_get_state_reply(c, xcb_xkb_get_state(c, XCB_XKB_ID_USE_CORE_KBD), nullptr);
        const bool on = state && (state->lockedMods & XCB_MOD_MASK_LOCK);
        std::free(state);
        xcb_disconnect(c);
        return on;
    }

    // No window manager: the recorder is an override-redirect window that takes the focus itself, and
    // openbox's focus fallback after the fixture's probe window can take it away again.
    XvfbDisplay xvfb{XvfbOptions{1280, 800, false, {}}};
    std::unique_ptr<InputRecorder> recorder;
    TempDir dir;
    ChildProcess host;
    int port = 0;
};

TEST_F(SessionInput, KeysPointerScrollAndTypedTextArriveAsSent) {
    setCapsLock(true);
    const json steps = {key(0, true),
                        key(0, false),
                        move(-5000, -5000),  // into the corner, clamped
                        move(100, 50),
                        move(40000, 0),  // past the right edge: stays on it, no 16-bit wrap
                        scroll(0, 65, "began"),
                        scroll(0, -95, "changed"),
                        scroll(31, 0, "changed"),
                        {{"typeText", {{"_0", "aA€"}}}},
                        sleep(0.5)};
    const json report = phone(steps);
    ASSERT_TRUE(report.is_object());
    EXPECT_EQ(report["errors"], json::array());

    const auto done = [](const std::vector<RecordedEvent>& e) { return typedText(e).ends_with("aA€"); };
    ASSERT_TRUE(recorder->waitFor(done, 20s))
        << recorder->typedText() << " (" << recorder->events().size() << " events)\nphone: " << report.dump()
        << "\nhost: " << hostLog();
    const auto events = recorder->events();

    // The key goes by position: A's key, typed under the lock as the desktop's own key would be.
    const auto firstKey =
        std::find_if(events.begin(), events.end(), [](auto& e) { return e.kind == Kind::keyPress; });
    ASSERT_NE(firstKey, events.end());
    EXPECT_EQ(firstKey->detail, 38);
    EXPECT_EQ(firstKey->text, "A");

    std::vector<std::pair<int, int>> motions;
    std::vector<int> buttons;
    for (const auto& e : events) {
        if (e.kind == Kind::motion) motions.emplace_back(e.x, e.y);
        if (e.kind == Kind::buttonPress) buttons.push_back(e.detail);
    }
    ASSERT_GE(motions.size(), 2u);
    EXPECT_NE(std::find(motions.begin(), motions.end(), std::pair{100, 50}), motions.end());
    EXPECT_EQ(motions.back(), (std::pair{1279, 50}));
    // 65 pixels up: two clicks of button 4, 5 kept; then -90: three of button 5; 31 left: one of 6.
    EXPECT_EQ(buttons, (std::vector<int>{4, 4, 5, 5, 5, 6}));

    // The typed text is the last thing typed, in its own case though the lock is on, and the lock
    // is back on afterwards.
    EXPECT_TRUE(typedText(events).ends_with("aA€")) << typedText(events);
    EXPECT_TRUE(capsLockOn());
}

TEST_F(SessionInput, AHeldKeyIsReleasedWhenThePhoneFallsSilent) {
    const json report = phone({key(0, true), sleep(4)});
    ASSERT_TRUE(report.is_object());
    const auto released = [](const std::vector<RecordedEvent>& e) {
        return countKind(e, Kind::keyRelease) > 0;
    };
    ASSERT_TRUE(recorder->waitFor(released, 20s)) << hostLog();
    const auto events = recorder->events();
    const auto press =
        std::find_if(events.begin(), events.end(), [](auto& e) { return e.kind == Kind::keyPress; });
    const auto release =
        std::find_if(events.begin(), events.end(), [](auto& e) { return e.kind == Kind::keyRelease; });
    ASSERT_NE(press, events.end());
    const auto held = release->received - press->received;
    EXPECT_GE(held, 1400ms);
    EXPECT_LT(held, 3500ms) << "released only when the phone left\nhost: " << hostLog();
    EXPECT_EQ(countKind(events, Kind::keyRelease), 1u);
}

}  // namespace
}  // namespace kestrune
