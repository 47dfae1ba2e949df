// Launching from a desktop entry: a fixed argv, no shell, a clean process.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "base/manual_executor.hpp"
#include "platform/linux/ewmh_apps/ewmh_workspace.hpp"
#include "platform/linux/xdg/app_launcher.hpp"
#include "support/child_process.hpp"

namespace kestrune {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Keeps NUL bytes, which separate the arguments in the recorder's file. A file that cannot be
// opened gives an empty string.
std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Tries 200 times, 50 ms apart, so it gives up after about 10 s. The launched app runs on its own,
// and its record may appear some time after the launch has answered.
bool waitForFile(const std::string& path) {
    for (int i = 0; i < 200; ++i) {
        if (fs::exists(path)) return true;
        std::this_thread::sleep_for(50ms);
    }
    return false;
}

class AppLaunchTest : public ::testing::Test {
  protected:
    std::shared_ptr<EwmhWorkspace> workspace(ManualExecutor& executor) {
        EwmhWorkspaceOptions options;
        // No socket exists at this path, so these tests need no X server. The scan is likewise
        // limited to the test's own applications directory.
        options.display = "unix:/nonexistent/socket";
        options.scan.applicationDirs = {dir.file("applications")};
        options.scan.searchPath = "/usr/bin:/bin";
        options.icons = {};
        return EwmhWorkspace::create(executor, options);
    }
    // The scan and launches run on the workspace's files worker; these wait for the answer.
    std::vector<WorkspaceEntry> scan(EwmhWorkspace& ws, ManualExecutor& executor) {
        std::optional<std::vector<WorkspaceEntry>> got;
        ws.scanInstalled([&](std::vector<WorkspaceEntry> entries) { got = std::move(entries); });
        // The answer arrives through the executor, so it has to be pumped here. With no answer in
        // 20 s the test is marked failed and the caller gets an empty list.
        EXPECT_TRUE(executor.runUntil([&] { return got.has_value(); }, 20s));
        return got.value_or(std::vector<WorkspaceEntry>{});
    }
    // False means the launch was refused or no answer came; only the second also fails the
    // expectation here.
    bool launch(EwmhWorkspace& ws, ManualExecutor& executor, const std::string& url) {
        std::optional<bool> got;
        ws.launch(url, [&](bool launched) { got = launched; });
        EXPECT_TRUE(executor.runUntil([&] { return got.has_value(); }, 20s));
        return got.value_or(false);
    }
    // The exec text goes into the entry unchanged, so the caller does any quoting or escaping. The
    // name serves as both file name and displayed name.
    void writeEntry(const std::string& name, const std::string& exec) {
        fs::create_directories(dir.file("applications"));
        std::ofstream(dir.file("applications/" + name + ".desktop"))
            << "[Desktop Entry]\nType=Application\nName=" << name << "\nExec=" << exec << "\n";
    }
    testing::TempDir dir;
};

TEST_F(AppLaunchTest, ShellMetacharactersStayLiteralArguments) {
    std::string rec = dir.file("record");
    std::string marker = dir.file("pwned");
    // Each piece would create the marker file if a shell read the line. The \\s reaches the file
    // as \s, the desktop entry escape for a space, so that piece splits into two arguments.
    writeEntry("recorder", std::string(KESTRUNE_TEST_WINDOW_APP) + " --no-window --record " + rec +
                               " \"x; touch " + marker + "\" $(touch\\s" + marker + ") `touch " + marker +
                               "` '|' >" + marker + " %U");
    // A descriptor of ours without close-on-exec must not reach the app.
    int leaked = open("/dev/null", O_RDONLY);
    ASSERT_GE(leaked, 0);
    ManualExecutor executor;
    auto ws = workspace(executor);
    auto entries = scan(*ws, executor);
    ASSERT_EQ(entries.size(), 1u);
    ASSERT_TRUE(launch(*ws, executor, entries[0].url));
    // Closed only after the launch has answered, so the descriptor was open while the app was
    // being started.
    close(leaked);
    ASSERT_TRUE(waitForFile(rec));

    std::vector<std::string> args;
    std::string all = slurp(rec);
    // Each argument ends with a NUL: for "a", NUL, "bc", NUL, the pieces start at 0 and 2, and the
    // loop stops when start reaches the size, 5.
    for (std::size_t start = 0; start < all.size();) {
        auto end = all.find('\0', start);
        args.push_back(all.substr(start, end - start));
        start = end + 1;
    }
    // Double quotes group words and are removed, while single quotes have no special meaning and
    // stay. The %U leaves no argument, since no URL was passed.
    const std::vector<std::string> want = {KESTRUNE_TEST_WINDOW_APP,
                                           "--no-window",
                                           "--record",
                                           rec,
                                           "x; touch " + marker,
                                           "$(touch",
                                           marker + ")",
                                           "`touch",
                                           marker + "`",
                                           "'|'",
                                           ">" + marker};
    EXPECT_EQ(args, want);
    EXPECT_FALSE(fs::exists(marker));
    // Only the standard streams, on /dev/null, in a session of its own.
    std::string proc = slurp(rec + ".proc");
    EXPECT_TRUE(proc.starts_with("fds: 0 1 2\nstdin: /dev/null\nsession: ")) << proc;
    auto session = proc.substr(proc.rfind(' ') + 1);
    // The text after the last space is the app's session id; it must differ from the session of
    // the test process.
    EXPECT_NE(std::stol(session), static_cast<long>(getsid(0))) << proc;
}

TEST_F(AppLaunchTest, MissingProgramOrBrokenLineFails) {
    writeEntry("missing", "/nonexistent/program --x");
    writeEntry("broken", "app \"unterminated");
    ManualExecutor executor;
    auto ws = workspace(executor);
    auto entries = scan(*ws, executor);
    // Both entries are listed although neither can start, so the failures below come from
    // launching and not from the scan.
    ASSERT_EQ(entries.size(), 2u);
    for (const auto& e : entries) EXPECT_FALSE(launch(*ws, executor, e.url)) << e.bundleID;
    // No entry was written under this name, so the scan cannot have found it.
    EXPECT_FALSE(launch(*ws, executor, dir.file("applications/not-scanned.desktop")));
}

TEST_F(AppLaunchTest, FailedExecIsReportedEvenWithStandardStreamsClosed) {
    // Found and executable, but its interpreter is missing: only the exec itself fails.
    std::string program = dir.file("no-interpreter");
    // The temporary stream is closed at the end of this statement, so the script is fully written
    // and no longer open for writing when it is executed.
    std::ofstream(program) << "#!/nonexistent/interpreter\n";
    fs::permissions(program, fs::perms::owner_all);
    xdg::LaunchRequest request;
    request.argv = {program};
    // A directory that exists, so that changing into it cannot be the cause of the failure.
    request.workingDirectory = dir.path();
    // The exit test after this repeats the launch in a child process, where closing 0-2 leaves the
    // test runner's own streams alone. The child exits with 0 when the launch reports failure, as
    // expected, and with 1 when it claims success.
    EXPECT_FALSE(xdg::launchDetached(request));
    // A host started without 0-2: the launcher's own descriptors take the lowest numbers.
    EXPECT_EXIT(
        {
            for (int fd = 0; fd <= 2; ++fd) close(fd);
            _exit(xdg::launchDetached(request) ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace kestrune
