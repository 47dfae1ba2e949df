/*
 * Tests what surrounds a start of the host program: the icon and setup window rules, the move to
 * an install folder and the relaunch from there, the login entry, and the claim that keeps a
 * second copy from running. Pure rules go through tables of cases. The move runs on a fake that
 * logs its calls, so the order of steps can be compared as text. Launch at login is split into
 * background jobs and results posted to an executor, and the rig holds both back until settle().
 * The relaunch, desktop entry and single instance tests use real processes, files and sockets
 * inside a temporary folder.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <thread>

#include "app/settings/host_settings.hpp"
#include "app/settings/memory_settings_store.hpp"
#include "app/shell/install_location.hpp"
#include "app/shell/launch_at_login.hpp"
#include "app/shell/login_item.hpp"
#include "app/shell/shell_rules.hpp"
#include "app/shell/single_instance.hpp"
#include "base/manual_executor.hpp"
#include "support/child_process.hpp"

namespace kestrune {
namespace {

using namespace std::chrono_literals;
using testing::TempDir;

// The flag matters only while the count is 0. Counts of 1 and 2 both give the warning icon, one
// tested with the flag set and one without.
TEST(ShellRules, MenuBarIconTable) {
    EXPECT_EQ(menuBarIconName(0, false), "laptopcomputer");
    EXPECT_EQ(menuBarIconName(0, true), "laptopcomputer.and.iphone");
    EXPECT_EQ(menuBarIconName(1, true), "laptopcomputer.trianglebadge.exclamationmark") << "the warning wins";
    EXPECT_EQ(menuBarIconName(2, false), "laptopcomputer.trianglebadge.exclamationmark");
}

// Both conditions are needed to hide the window: nothing paired with 3 permissions still shows it,
// and so do two devices with 2 permissions. One device with all 3 hides it.
TEST(ShellRules, SetupWindowShowsUntilPairedWithEveryPermission) {
    EXPECT_TRUE(showsSetupWindowAtLaunch(0, 3));
    EXPECT_TRUE(showsSetupWindowAtLaunch(2, 2));
    EXPECT_FALSE(showsSetupWindowAtLaunch(1, 3));
}

// Folders match by whole path components, so /usrlocal is not under /usr, binary is not bin, and
// adam's home is not ada's. Slashes at the end of the home folder make no difference, and with an
// empty home a path under .local/bin doesn't count as installed.
TEST(InstallLocation, DetectTable) {
    struct Case {
        const char* path;
        const char* home;
        bool installed;
    };
    const Case cases[] = {
        {"/usr/bin/kestrune-host", "/home/ada", true},
        {"/opt/kestrune/kestrune-host", "/home/ada", true},
        {"/home/ada/.local/bin/kestrune-host", "/home/ada", true},
        {"/home/ada/.local/bin/kestrune-host", "/home/ada/", true},
        {"/home/ada/.local/bin/kestrune-host", "/home/ada//", true},
        {"/home/ada/Downloads/kestrune-host", "/home/ada", false},
        {"/usrlocal/kestrune-host", "/home/ada", false},
        {"/home/ada/.local/binary/kestrune-host", "/home/ada", false},
        {"/home/adam/.local/bin/kestrune-host", "/home/ada", false},
        {"/home/ada/.local/bin/kestrune-host", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " in " + c.home);
        EXPECT_EQ(detectApplicationsFolder(c.path, c.home), c.installed);
    }
}

// After sh -c, the first argument behind the script becomes $0 and the next $1, so the script text
// is constant and the path and process id stay data. kill -0 sends no signal and just tells
// whether the process exists. The loop looks again every 0.1 seconds, and exec then replaces the
// shell with the program. The quotes around $0 keep the space in the path from splitting it.
TEST(InstallLocation, RelaunchWaitsForThisProcessWithThePathsAsArguments) {
    EXPECT_EQ(relaunchArgv("/home/a b/.local/bin/kestrune-host", 4242),
              (std::vector<std::string>{"/bin/sh", "-c",
                                        "while kill -0 \"$1\" 2>/dev/null; do sleep 0.1; done; exec \"$0\"",
                                        "/home/a b/.local/bin/kestrune-host", "4242"}));
}

TEST(InstallLocation, RelaunchStartsTheProgramOnlyOnceTheOldProcessIsGone) {
    TempDir dir;
    const std::string marker = dir.file("started");
    // A name a shell would read as two commands if the path ever became shell text.
    const std::string program = dir.file("my program; exit 7");
    // The temporary stream closes at the end of this statement. That matters because Linux refuses
    // to execute a file that is still open for writing.
    std::ofstream(program) << "#!/bin/sh\ntouch '" << marker << "'\n";
    ASSERT_EQ(::chmod(program.c_str(), 0700), 0);
    // Stands in for the old copy of the program. It sleeps far longer than the test needs, so it
    // ends when the test stops it.
    testing::ChildProcess old({"/bin/sleep", "60"});
    ASSERT_TRUE(old.started());
    auto argv = relaunchArgv(program, old.pid());
    argv.erase(argv.begin());
    argv.insert(argv.begin(), "/bin/sh");
    testing::ChildProcess relauncher(argv, {});
    // While the old process lives the shell is still in its loop, so the program can't have left
    // its marker.
    EXPECT_FALSE(::access(marker.c_str(), F_OK) == 0);
    // An exited child that nobody has waited for still answers kill -0, so the loop ends only once
    // the old process has also been reaped.
    old.stop();
    auto status = relauncher.wait(30s);
    ASSERT_TRUE(status.has_value());
    // exec keeps the process id, so this is the exit status of the program itself. Had the shell
    // split the path at the semicolon, the status would be 7.
    EXPECT_EQ(*status, 0) << "the path reached the shell as code";
    EXPECT_EQ(::access(marker.c_str(), F_OK), 0);
}

// Answers from its flags and logs each call that would change the disk. exists() isn't logged, so
// the expected logs don't depend on how often the code looks.
class FakeFiles final : public FileOperations {
  public:
    std::map<std::string, bool> present;
    bool trashWorks = true, renameWorks = true, copyWorks = true;
    std::vector<std::string> log;

    // operator[] adds an unknown path as false, so whatever a test didn't set counts as absent.
    bool exists(const std::string& p) override { return present[p]; }
    // The comma operator logs the call and then gives the result. This step has no flag and
    // succeeds in each case.
    bool makeDirectories(const std::string& p) override { return log.push_back("mkdir " + p), true; }
    bool moveToTrash(const std::string& p) override { return log.push_back("trash " + p), trashWorks; }
    bool rename(const std::string& a, const std::string& b) override {
        return log.push_back("rename " + a + " " + b), renameWorks;
    }
    bool copy(const std::string& a, const std::string& b) override {
        return log.push_back("copy " + a + " " + b), copyWorks;
    }
};

// The order is: make the folder, put an existing program in the Trash, rename, and copy if the
// rename fails. A refusal by the Trash ends it before the rename, so the program already there is
// not overwritten.
TEST(InstallLocation, MoveTable) {
    struct Case {
        const char* name;
        // existing is the state of the destination beforehand; the other three are the answers the
        // fake gives, whether or not that step is reached.
        bool existing, trash, rename, copy;
        bool succeeds;
        std::vector<std::string> log;
    };
    const std::string src = "/home/ada/Downloads/kestrune-host", dst = "/home/ada/.local/bin/kestrune-host";
    const std::string mkdir = "mkdir /home/ada/.local/bin";
    const Case cases[] = {
        {"plain move", false, true, true, true, true, {mkdir, "rename " + src + " " + dst}},
        {"an earlier copy goes to the Trash first",
         true,
         true,
         true,
         true,
         true,
         {mkdir, "trash " + dst, "rename " + src + " " + dst}},
        {"the Trash refuses", true, false, true, true, false, {mkdir, "trash " + dst}},
        {"across file systems it is copied",
         false,
         true,
         false,
         true,
         true,
         {mkdir, "rename " + src + " " + dst, "copy " + src + " " + dst}},
        {"neither move nor copy",
         false,
         true,
         false,
         false,
         false,
         {mkdir, "rename " + src + " " + dst, "copy " + src + " " + dst}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeFiles files;
        files.present[dst] = c.existing;
        files.trashWorks = c.trash, files.renameWorks = c.rename, files.copyWorks = c.copy;
        std::vector<std::vector<std::string>> launched;
        int terminated = 0;
        // 77 takes the place of this process's id and has to turn up again in the relaunch
        // arguments below.
        auto result = moveToApplications(
            src, "/home/ada",
            {files, [&](const std::vector<std::string>& argv) { return launched.push_back(argv), true; },
             [&] { ++terminated; }, 77});
        EXPECT_EQ(files.log, c.log);
        if (c.succeeds) {
            // An empty result means success; a failure returns the text to show.
            EXPECT_FALSE(result);
            ASSERT_EQ(launched.size(), 1u);
            // The relaunch names the destination, because after a rename the source path no longer
            // exists.
            EXPECT_EQ(launched[0], relaunchArgv(dst, 77));
            EXPECT_EQ(terminated, 1);
        } else {
            EXPECT_EQ(result, std::string(kMoveFailedText));
            EXPECT_TRUE(launched.empty());
            // After a failure the running program must stay, since nothing was launched to replace
            // it.
            EXPECT_EQ(terminated, 0);
        }
    }
}

// Two layers of escaping add up. Quoting puts one backslash before a quote, dollar sign, backtick
// or backslash, and the entry's own string rules then double each backslash. A quote thus ends up
// behind two backslashes, and a single backslash becomes four. A percent sign is doubled because
// it would otherwise start a field code. Paths with an equals sign, a newline or a tab have no
// usable form and give nullopt.
TEST(LoginItem, ExecQuotingTable) {
    struct Case {
        const char* path;
        std::optional<std::string> exec;
    };
    const Case cases[] = {
        {"/usr/bin/kestrune-host", "\"/usr/bin/kestrune-host\""},
        {"/home/a b/kestrune", "\"/home/a b/kestrune\""},
        {"/x/\"q\"", "\"/x/\\\\\"q\\\\\"\""},
        {"/x/$HOME`id`", "\"/x/\\\\$HOME\\\\`id\\\\`\""},
        {"/x/back\\slash", "\"/x/back\\\\\\\\slash\""},
        {"/x/100%", "\"/x/100%%\""},
        {"/x/a=b", std::nullopt},
        {"/x/line\nbreak", std::nullopt},
        {"/x/tab\there", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(desktopEntryExecArgument(c.path), c.exec);
    }
}

TEST(LoginItem, EnableWritesAnEntryThatReadsBackAndDisableRemovesIt) {
    TempDir dir;
    LoginItem item(dir.file("config"), "org.orvellan.quorvale.host", "/home/a b/.local/bin/kestrune-host");
    EXPECT_FALSE(item.isEnabled());
    ASSERT_TRUE(item.enable());
    EXPECT_TRUE(item.isEnabled());
    std::ifstream in(item.path());
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The newline is part of the search, so nothing may follow the closing quote on the Exec line.
    EXPECT_NE(text.find("Exec=\"/home/a b/.local/bin/kestrune-host\"\n"), std::string::npos) << text;

    // The user switched it off in the desktop's settings, or the program moved: not enabled.
    std::ofstream(item.path(), std::ios::app) << "X-GNOME-Autostart-enabled=false\n";
    EXPECT_TRUE(item.isEnabled()) << "the first value of a key counts";
    // Enabling over an existing entry has to succeed as well.
    ASSERT_TRUE(item.enable());
    // Same folder and name, so it finds the same entry, but that entry starts another program and
    // doesn't count as this one's.
    LoginItem moved(dir.file("config"), "org.orvellan.quorvale.host", "/opt/kestrune-host");
    EXPECT_FALSE(moved.isEnabled());

    ASSERT_TRUE(item.disable());
    EXPECT_FALSE(item.isEnabled());
    EXPECT_TRUE(item.disable()) << "already gone is fine";
    LoginItem unnamable(dir.file("config"), "org.orvellan.quorvale.host", "/x/a=b");
    // This path has no valid Exec form, so enable() reports failure.
    EXPECT_FALSE(unnamable.enable());
}

// A registration that answers from memory and notes what the settings said when it was made.
class FakeRegistration final : public LoginItemRegistration {
  public:
    explicit FakeRegistration(const SettingsStore& settings) : settings_(settings) {}
    bool isEnabled() const override { return enabled; }
    bool enable() override {
        // Counted before the works check, so an attempt that fails still shows up.
        ++enables;
        // Takes down the setting at the moment of the call; looking afterwards couldn't tell which
        // of the two came first.
        setUpWhenEnabled = readBool(settings_, settings_key::didSetUpLoginItem, false);
        if (!works) return false;
        enabled = true;
        return true;
    }
    bool disable() override {
        ++disables;
        if (!works) return false;
        enabled = false;
        return true;
    }
    bool enabled = false;
    bool works = true;
    int enables = 0;
    int disables = 0;
    bool setUpWhenEnabled = false;

  private:
    const SettingsStore& settings_;
};

// Puts LaunchAtLogin on memory settings and a fake registration. An absent didSetUp leaves the key
// out of the store, which is a different case from a stored false.
struct LoginItemRig {
    LoginItemRig(bool installed, std::optional<bool> didSetUp, bool registered) {
        if (didSetUp) settings->setValue(settings_key::didSetUpLoginItem, *didSetUp);
        item->enabled = registered;
        // The job runner passed here just collects jobs, so a test can look at the state after a
        // call and before its background work.
        launch = LaunchAtLogin::create(main, settings, item, installed,
                                       [this](std::function<void()> job) { jobs.push_back(std::move(job)); });
        launch->onRevisionChange = [this] { ++revisions; };
    }
    // The background jobs, then what they posted back.
    void settle() {
        // The queue is emptied before the first job runs, so a job that adds another doesn't
        // disturb the loop; the new one waits for the next settle().
        for (auto& job : std::exchange(jobs, {})) job();
        main.runUntilIdle();
    }
    ManualExecutor main;
    std::shared_ptr<MemorySettingsStore> settings = std::make_shared<MemorySettingsStore>();
    // Built from *settings, so it has to be declared after it: members are initialised in the
    // order of declaration.
    std::shared_ptr<FakeRegistration> item = std::make_shared<FakeRegistration>(*settings);
    std::vector<std::function<void()>> jobs;
    std::shared_ptr<LaunchAtLogin> launch;
    int revisions = 0;
};

TEST(LaunchAtLogin, SetUpOnceRegistersOnlyAtTheFirstStartFromAnInstallLocation) {
    struct Case {
        bool installed;
        std::optional<bool> didSetUp;
        bool registered;
        // Absent means the key must still be missing. A start from outside an install location
        // leaves the setting as it was, so a later start from an installed copy can still do the
        // setup.
        std::optional<bool> didSetUpAfter;
        int enables;
        bool launchAtLogin;
    };
    // An item already registered is marked as set up without registering it again. In the last row
    // the item is registered though the program isn't installed, and the toggle still shows it as
    // on.
    const Case cases[] = {
        {true, std::nullopt, false, true, 1, true},
        {true, false, false, true, 1, true},
        {true, std::nullopt, true, true, 0, true},
        // Turned off by the user after the first start: left off.
        {true, true, false, true, 0, false},
        {true, true, true, true, 0, true},
        {false, std::nullopt, false, std::nullopt, 0, false},
        {false, false, true, false, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "installed " << c.installed << ", set up "
                                          << (c.didSetUp ? std::to_string(*c.didSetUp) : "absent")
                                          << ", registered " << c.registered);
        LoginItemRig rig(c.installed, c.didSetUp, c.registered);
        rig.launch->setUpLoginItemOnce();
        // Read before settle(), while the registration job is still waiting: the mark has to be
        // stored within the call itself.
        const auto stored = rig.settings->value(settings_key::didSetUpLoginItem);
        EXPECT_EQ(stored ? std::optional(stored->get<bool>()) : std::nullopt, c.didSetUpAfter)
            << "marked before the registration, not after it";
        rig.settle();
        EXPECT_EQ(rig.item->enables, c.enables);
        // The revision moves once for a registration attempt and not at all when there was none.
        EXPECT_EQ(rig.revisions, c.enables);
        if (c.enables) {
            EXPECT_TRUE(rig.item->setUpWhenEnabled) << "registered before it was marked done";
        }
        EXPECT_EQ(rig.launch->launchAtLogin(), c.launchAtLogin);
        EXPECT_EQ(rig.item->disables, 0);
    }
}

TEST(LaunchAtLogin, TheToggleDropsFailuresAndAlwaysBumpsTheRevision) {
    // Installed, already set up and not registered, so what changes below comes from the toggle
    // alone.
    LoginItemRig rig(true, true, false);
    rig.launch->setLaunchAtLogin(true);
    rig.settle();
    EXPECT_TRUE(rig.launch->launchAtLogin());
    EXPECT_EQ(rig.launch->loginItemRevision(), 1);

    rig.item->works = false;
    rig.launch->setLaunchAtLogin(false);
    rig.settle();
    EXPECT_EQ(rig.item->disables, 1);
    EXPECT_TRUE(rig.launch->launchAtLogin()) << "the toggle shows the real status after a failure";
    // The failed attempt changed nothing in the registration, yet it counts as a revision.
    EXPECT_EQ(rig.launch->loginItemRevision(), 2);
    EXPECT_EQ(rig.revisions, 2);

    // A result that comes back after the owner let go is dropped.
    rig.launch->setLaunchAtLogin(true);
    // The job is already queued when the owner goes. It can still run, but its result must find
    // nobody to notify, so the count stays at 2.
    rig.launch.reset();
    rig.settle();
    EXPECT_EQ(rig.revisions, 2);
}

class SingleInstanceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        directory = dir.file("run");
        ASSERT_EQ(::mkdir(directory.c_str(), 0700), 0);
    }
    TempDir dir;
    std::string directory;
    ManualExecutor main;
};

// The second claim runs on a thread of its own with its own executor, because the first instance
// reacts only while this thread runs main.
TEST_F(SingleInstanceTest, ASecondClaimAsksTheFirstToShowItselfAndLeaves) {
    std::unique_ptr<SingleInstance> first;
    ASSERT_EQ(SingleInstance::claim(main, directory, first), SingleInstance::Outcome::first);
    int activations = 0;
    first->onActivate = [&] { ++activations; };

    std::atomic<bool> done{false};
    SingleInstance::Outcome outcome{};
    std::thread second([&] {
        ManualExecutor other;
        std::unique_ptr<SingleInstance> none;
        outcome = SingleInstance::claim(other, directory, none);
        done = true;
    });
    // Waits for both sides: the first has been asked to show itself, and the second has its
    // outcome.
    ASSERT_TRUE(main.runUntil([&] { return activations == 1 && done.load(); }, 20s));
    second.join();
    // outcome is a plain variable; the join above makes it safe to read here.
    EXPECT_EQ(outcome, SingleInstance::Outcome::activatedOther);

    // Once the first is gone the next launch is the first.
    first.reset();
    // Claiming the same directory again shows that destroying the first instance gave up its
    // claim.
    std::unique_ptr<SingleInstance> next;
    EXPECT_EQ(SingleInstance::claim(main, directory, next), SingleInstance::Outcome::first);
}

TEST_F(SingleInstanceTest, OnlyTheSameUserWithTheRightWordActivates) {
    std::unique_ptr<SingleInstance> first;
    ASSERT_EQ(SingleInstance::claim(main, directory, first), SingleInstance::Outcome::first);
    int activations = 0;
    first->onActivate = [&] { ++activations; };
    // Returns false only if the connection fails. The result of the write is ignored, so true
    // means the socket was reached, not that the word was accepted. Closing right away marks the
    // end of the message.
    auto connectAndSend = [&](const std::string& word) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::snprintf(a.sun_path, sizeof a.sun_path, "%s/instance.sock", directory.c_str());
        if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return ::close(fd), false;
        (void)!::write(fd, word.data(), word.size());
        return ::close(fd), true;
    };
    ASSERT_TRUE(connectAndSend("quit"));
    // Begins with the right word, so a check of the prefix alone would take it.
    ASSERT_TRUE(connectAndSend("activate now"));
    // A silent client is let go without holding anything up.
    const int silent = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_TRUE(connectAndSend("activate"));
    ASSERT_TRUE(main.runUntil([&] { return activations == 1; }, 20s));
    main.advance(2s);
    // The condition can't come true, so this runs for the full 200 ms and gives a late, unwanted
    // activation time to be counted.
    main.runUntil([] { return false; }, 200ms);
    EXPECT_EQ(activations, 1);
    ::close(silent);

    if (::getuid() != 0) GTEST_SKIP() << "another user's request needs root to make";
    // Let the other user reach the socket at all.
    ::chmod(dir.path().c_str(), 0711);
    ::chmod(directory.c_str(), 0711);
    ::chmod((directory + "/instance.sock").c_str(), 0777);
    // The folders and the socket were opened up above so that file permissions can't be what stops
    // the other user. The child leaves through _exit, which skips the destructors that would
    // remove the parent's temporary folder.
    const pid_t child = ::fork();
    if (child == 0) {
        // Exit status 2 means the user couldn't be changed, 1 that the connection failed, and 0
        // that the word was sent.
        if (::setuid(65534) != 0) _exit(2);
        _exit(connectAndSend("activate") ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // Without a proven connection, an unchanged count would say nothing about how another user's
    // request is treated.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the other user could not connect";
    main.advance(2s);
    main.runUntil([] { return false; }, 300ms);
    EXPECT_EQ(activations, 1) << "another user's activate was taken";
}

TEST(SingleInstanceDirectory, OnlyAPrivateFolderOfOursIsUsed) {
    TempDir dir;
    const char* saved = std::getenv("XDG_RUNTIME_DIR");
    // Copied before the variable is overwritten; after that the old pointer only tells whether
    // there was a value.
    const std::string savedValue = saved ? saved : "";
    ::setenv("XDG_RUNTIME_DIR", dir.path().c_str(), 1);
    auto made = singleInstanceDirectory("org.example.app");
    ASSERT_TRUE(made);
    struct stat st {};
    ASSERT_EQ(::stat(made->c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ::chmod(made->c_str(), 0755);
    // The folder exists and is ours, but with mode 0755 it is refused rather than set back to
    // 0700.
    EXPECT_FALSE(singleInstanceDirectory("org.example.app")) << "a folder others can enter was used";
    if (saved)
        ::setenv("XDG_RUNTIME_DIR", savedValue.c_str(), 1);
    else
        ::unsetenv("XDG_RUNTIME_DIR");
}

}  // namespace
}  // namespace kestrune
