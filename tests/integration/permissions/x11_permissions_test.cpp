// The X11 permission answers against private servers with and without the extensions they stand for,
// and the settings launcher's fixed commands.
#include "platform/linux/xpermissions/x11_permission_source.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <xcb/screensaver.h>

#include "base/manual_executor.hpp"
#include "platform/linux/settings/command_settings_launcher.hpp"
#include "support/captured_log.hpp"
#include "support/xvfb_display.hpp"

using namespace kestrune;
using namespace kestrune::testing;
using namespace std::chrono_literals;

namespace {

// Runs one permission check against the given server and returns both answers. The source reports
// on the executor, so nothing arrives until runUntil drives it, and the wait ends when checking()
// turns false.
XPermissionAnswers answersOn(const XvfbDisplay& x) {
    ManualExecutor executor;
    X11PermissionSource source(executor, x.display());
    int changes = 0;
    source.onChange = [&] { ++changes; };
    source.refresh();
    source.refresh();  // one check at a time
    EXPECT_TRUE(executor.runUntil([&] { return !source.checking(); }, 30s));
    const XPermissionAnswers got{source.accessibilityTrusted(), source.screenCaptureAllowed()};
    // A default XPermissionAnswers is the state before the first check, so equal answers mean no
    // callback. Any other result means exactly one, even when both answers flip: {true, true}
    // still counts 1, and the doubled refresh adds none.
    EXPECT_EQ(changes, got == XPermissionAnswers{} ? 0 : 1);
    return got;
}

TEST(X11Permissions, AnswersFollowTheServersExtensions) {
    struct Case {
        const char* what;
        std::vector<std::string> arguments;
        XPermissionAnswers expected;
    };
    // Expected values are accessibility first, then screen capture. XTEST alone decides the first;
    // losing any one of MIT-SHM, Composite or DAMAGE is enough to deny the second.
    const Case cases[] = {
        {"everything there", {}, {true, true}},
        {"no XTEST", {"-extension", "XTEST"}, {false, true}},
        {"no MIT-SHM", {"-extension", "MIT-SHM"}, {true, false}},
        {"no Composite", {"-extension", "Composite"}, {true, false}},
        {"no DAMAGE", {"-extension", "DAMAGE"}, {true, false}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Extensions are chosen when the server starts, so each case needs a server of its own.
        XvfbDisplay x({.width = 640, .height = 480, .extraArguments = c.arguments});
        KESTRUNE_REQUIRE_DISPLAY(x);
        EXPECT_EQ(answersOn(x), c.expected);
    }
}

TEST(X11Permissions, NoDisplayGrantsNothing) {
    ManualExecutor executor;
    // No server is expected at this display number. The check must still finish, with both answers
    // false, rather than leave checking() true.
    X11PermissionSource source(executor, ":65000");
    source.refresh();
    ASSERT_TRUE(executor.runUntil([&] { return !source.checking(); }, 30s));
    EXPECT_FALSE(source.accessibilityTrusted());
    EXPECT_FALSE(source.screenCaptureAllowed());
}

TEST(X11Permissions, TheFakeInputTestDoesNotResetTheIdleTime) {
    // Checked every second while a permission is missing: it must not keep the screen from blanking.
    XvfbDisplay x({.width = 640, .height = 480});
    KESTRUNE_REQUIRE_DISPLAY(x);
    xcb_connection_t* c = xcb_connect(x.display().c_str(), nullptr);
    ASSERT_FALSE(xcb_connection_has_error(c));
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    // Milliseconds since the server last saw user input. A missing reply counts as 0, so it can't
    // satisfy the wait for 300 below.
    const auto idle = [&]() -> std::uint32_t {
        auto* info = xcb_screensaver_query_info_reply(c, xcb_screensaver_query_info(c, root), nullptr);
        const std::uint32_t ms = info ? info->ms_since_user_input : 0;
        std::free(info);
        return ms;
    };
    ManualExecutor wait;
    wait.runUntil([&] { return idle() >= 300; }, 30s);
    const auto before = idle();
    ASSERT_GE(before, 300u);
    // Input that reached the server as user activity would restart the counter: from 300 it would
    // drop to a few milliseconds and fail the comparison below. Requiring accessibility each time
    // shows that the check really got its answer.
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(X11PermissionSource::check(c).accessibility);
    EXPECT_GE(idle(), before);
    xcb_disconnect(c);
}

TEST(SettingsLauncher, RunsTheConfiguredCommandAndLogsTheRest) {
    TempDir dir;
    const std::string marker = dir.file("opened");
    const std::string link = "x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility";
    CapturedLog log;
    {
        // Only the first link has a command, so the second can only be logged.
        CommandSettingsLauncher launcher({{link, {"touch", marker}}});
        launcher.openSettingsPage(link);
        launcher.openSettingsPage(
            "x-apple.systempreferences:com.apple.preference.security?Privacy_LocalNetwork");
    }  // the queue finishes its launch before the launcher goes
    ManualExecutor wait;
    struct stat st {};
    EXPECT_TRUE(wait.runUntil([&] { return ::stat(marker.c_str(), &st) == 0; }, 30s));
    // Comparing the whole list also proves that the successful launch logged nothing.
    EXPECT_EQ(log.messages(),
              (std::vector<std::string>{
                  "This desktop has no settings page for "
                  "x-apple.systempreferences:com.apple.preference.security?Privacy_LocalNetwork"}));
}

}  // namespace
