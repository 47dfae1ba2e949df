// The host identity against real stores: gnome-keyring on a private session bus, and the file store
// where no Secret Service answers. Each "start" is a new process, as a new launch would be.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "support/child_process.hpp"
#include "support/dbus_session.hpp"

using namespace kestrune::testing;

namespace {

// These two are the attributes of the keyring item and also the directory and file name in the
// file store. They must match what the identity tool uses, or the lookups here find nothing.
const char* const kService = "org.orvellan.quorvale.host";
const char* const kAccount = "host-identity";
// A random (version 4) UUID in upper case: the third group starts with 4 and the fourth with 8, 9,
// A or B.
const std::regex kUpperUUID("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}");

// What one run of the identity tool printed. Without an identity line the strings stay empty and
// the size 0, which the checks on a created identity reject.
struct Start {
    std::vector<std::string> log;  // "level|message"
    std::string hostID;
    std::string fingerprint;
    std::size_t secretSize = 0;
};

// A line "identity|<id>|<fingerprint>|32" loses its first nine characters and is split at the
// bars. Each other line goes into the log unchanged and in order, so tests can compare whole logs.
Start parseStart(const std::string& output) {
    Start s;
    std::istringstream in(output);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("identity|", 0) == 0) {
            std::istringstream fields(line.substr(9));
            std::string size;
            std::getline(fields, s.hostID, '|');
            std::getline(fields, s.fingerprint, '|');
            std::getline(fields, size);
            s.secretSize = std::stoul(size);
        } else {
            s.log.push_back(line);
        }
    }
    return s;
}

// Six lines: five tries and the fallback to a temporary key. Status 0 sets this case apart from
// the failures below, where the store could not be read at all.
std::vector<std::string> corruptItemLog() {
    std::vector<std::string> expected;
    for (int attempt = 1; attempt <= 5; ++attempt)
        expected.push_back("error|Could not read the pairing key from the Keychain (OSStatus 0), try " +
                           std::to_string(attempt));
    expected.push_back("error|Running with a temporary pairing key; the stored one was left untouched");
    return expected;
}

// Looks at the last log line because the file store writes a notice before it. The eight
// characters taken from the host ID are the first group of the UUID.
void expectCreated(const Start& first) {
    EXPECT_TRUE(std::regex_match(first.hostID, kUpperUUID)) << first.hostID;
    EXPECT_EQ(first.secretSize, 32u);
    EXPECT_TRUE(std::regex_match(first.fingerprint, std::regex("[0-9a-f]{8}")));
    EXPECT_EQ(first.log.back(),
              "notice|New pairing key " + first.fingerprint + " for " + first.hostID.substr(0, 8));
}

// The ID and fingerprint must match the earlier start, and the message must lack the word "New",
// which marks a created key.
void expectFound(const Start& second, const Start& first) {
    EXPECT_EQ(second.hostID, first.hostID);
    EXPECT_EQ(second.fingerprint, first.fingerprint);
    EXPECT_EQ(second.log.back(),
              "notice|Pairing key " + first.fingerprint + " for " + first.hostID.substr(0, 8));
}

// One login session: a private bus with gnome-keyring unlocked by password, in a private HOME.
class KeyringSession {
  public:
    // Nothing is thrown when a step fails: error_ is set and the rest is left out, so a test can
    // skip on a machine without these programs or without a bus.
    KeyringSession(const std::string& home, const std::string& password) : home_(home) {
        if (!haveProgram("gnome-keyring-daemon") || !haveProgram("secret-tool")) {
            error_ = "gnome-keyring-daemon or secret-tool is not installed";
            return;
        }
        if (!bus_.ok()) {
            error_ = bus_.error();
            return;
        }
        std::filesystem::create_directories(home_ + "/runtime");
        // A runtime directory has to be accessible to its owner alone.
        std::filesystem::permissions(home_ + "/runtime", std::filesystem::perms::owner_all);
        SpawnOptions o = env();
        // The locked keyring test reads this log to count the daemon's prompts.
        o.stderrPath = home_ + "/keyring.log";
        // The password goes in on stdin; the script itself is fixed.
        keyring_ = ChildProcess({"sh", "-c",
                                 "printf %s \"$0\" | exec gnome-keyring-daemon --foreground --unlock "
                                 "--components=secrets",
                                 password},
                                o);
        // A running daemon is not yet a reachable one, so this waits until the Secret Service name
        // has an owner on the bus. 200 tries with 25 ms between them give it at least five
        // seconds. Without the wait, the identity tool could start too early and find no service.
        for (int i = 0; i < 200; ++i) {
            auto r = runCommand({"dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                                 "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner",
                                 "string:org.freedesktop.secrets"},
                                env());
            if (r.output.find("boolean true") != std::string::npos) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        error_ = "gnome-keyring did not appear on the bus";
    }
    // Stops the daemon while its bus is still there, since members are destroyed after this body
    // has run.
    ~KeyringSession() { keyring_.stop(); }

    bool ok() const { return error_.empty(); }
    const std::string& error() const { return error_; }

    // Shared by the daemon, the identity tool and secret-tool, so that they meet on the same bus
    // and in the same HOME. The variables removed could otherwise lead to the desktop's display or
    // to the keyring daemon of the user's real session.
    SpawnOptions env() const {
        SpawnOptions o = bus_.spawnOptions();
        o.env["HOME"] = home_;
        o.env["XDG_RUNTIME_DIR"] = home_ + "/runtime";
        o.env["XDG_DATA_HOME"] = home_ + "/.local/share";
        o.unsetEnv = {"DISPLAY", "WAYLAND_DISPLAY", "GNOME_KEYRING_CONTROL"};
        return o;
    }
    Start start() const { return parseStart(runCommand({KESTRUNE_IDENTITY_TOOL}, env()).output); }
    RunResult secretTool(const std::vector<std::string>& args) const {
        std::vector<std::string> argv{"secret-tool"};
        argv.insert(argv.end(), args.begin(), args.end());
        return runCommand(argv, env());
    }
    RunResult lookup() const { return secretTool({"lookup", "service", kService, "account", kAccount}); }

  private:
    std::string home_;
    DbusSession bus_;
    ChildProcess keyring_;
    std::string error_;
};

// A macro because GTEST_SKIP returns from the function it stands in; in a helper function the test
// itself would carry on.
#define REQUIRE_KEYRING(session)                                                  \
    do {                                                                          \
        if (!(session).ok()) GTEST_SKIP() << "no keyring: " << (session).error(); \
    } while (0)

}  // namespace

// The inner block ends the first session, with its bus and daemon, before the second one starts.
// The identity can then come only from what was kept on disk under the same HOME.
TEST(HostIdentityKeyring, FirstStartCreatesTheItemAndTheNextStartFindsIt) {
    TempDir home;
    Start first;
    {
        KeyringSession session(home.path(), "test-password");
        REQUIRE_KEYRING(session);
        first = session.start();
        expectCreated(first);
        // A single line means that the keyring was used: the file store would have added its own
        // notice.
        EXPECT_EQ(first.log.size(), 1u);
        const auto stored = session.lookup();
        EXPECT_NE(stored.output.find("\"hostID\":\"" + first.hostID + "\""), std::string::npos);
        const auto attributes =
            session.secretTool({"search", "--all", "service", kService, "account", kAccount});
        EXPECT_NE(attributes.output.find("label = Kestrune Host pairing key"), std::string::npos)
            << attributes.output;
    }
    KeyringSession again(home.path(), "test-password");
    REQUIRE_KEYRING(again);
    const Start second = again.start();
    expectFound(second, first);
    EXPECT_EQ(second.log.size(), 1u);
}

TEST(HostIdentityKeyring, CorruptItemGivesFiveFailedReadsAndIsLeftAlone) {
    TempDir home;
    KeyringSession session(home.path(), "test-password");
    REQUIRE_KEYRING(session);
    SpawnOptions o = session.env();
    TempDir input;
    // The fields look usable, but the stray word after them makes the JSON invalid.
    std::ofstream(input.file("item")) << "{\"hostID\":\"ABC\",\"secret\":\"c2VnizF4AZRtP5DmzS==\" oops}";
    // The shell takes the file as $0 and the attributes as "$@", so secret-tool reads the exact
    // bytes from stdin and no quoting can alter them.
    ASSERT_EQ(runCommand({"sh", "-c", "exec secret-tool store --label=Other \"$@\" < \"$0\"",
                          input.file("item"), "service", kService, "account", kAccount},
                         o)
                  .status,
              0);
    const Start run = session.start();
    EXPECT_EQ(run.log, corruptItemLog());
    // The temporary key must still be a full one of 32 bytes.
    EXPECT_EQ(run.secretSize, 32u);
    // The broken item must be unchanged to the byte, neither repaired nor replaced.
    EXPECT_EQ(session.lookup().output, "{\"hostID\":\"ABC\",\"secret\":\"c2VnizF4AZRtP5DmzS==\" oops}");
}

// A locked keyring hides its items from plain lookups; reading that as "missing" would replace the
// identity and unpair every phone.
TEST(HostIdentityKeyring, LockedKeyringIsAFailedReadNotAMissingItem) {
    TempDir home;
    Start first;
    {
        KeyringSession session(home.path(), "right-password");
        REQUIRE_KEYRING(session);
        first = session.start();
        expectCreated(first);
    }
    {
        // With the wrong password the daemon still starts and owns its bus name, so the session
        // counts as ok while the stored item stays locked.
        KeyringSession locked(home.path(), "wrong-password");
        REQUIRE_KEYRING(locked);
        const Start run = locked.start();
        // Five failed tries and the line about the temporary key.
        ASSERT_EQ(run.log.size(), 6u);
        EXPECT_EQ(run.log[0],
                  "error|Could not read the pairing key from the Keychain (OSStatus -25308), try 1");
        EXPECT_EQ(run.log[5],
                  "error|Running with a temporary pairing key; the stored one was left untouched");
        EXPECT_NE(run.hostID, first.hostID);
        // The keyring was asked to unlock, once: with no prompter on this private bus, its prompt
        // cannot be shown, and the read fails as locked without waiting on it.
        std::ifstream in(home.path() + "/keyring.log");
        const std::string daemonLog(std::istreambuf_iterator<char>(in), {});
        const std::string prompt = "couldn't create system prompt";
        const auto at = daemonLog.find(prompt);
        ASSERT_NE(at, std::string::npos) << daemonLog;
        // A second search starts just after the first match. It must find nothing, although the
        // item was tried five times.
        EXPECT_EQ(daemonLog.find(prompt, at + 1), std::string::npos) << daemonLog;
    }
    // With the right password the first identity must be back, which shows that the locked run did
    // not overwrite it.
    KeyringSession unlocked(home.path(), "right-password");
    REQUIRE_KEYRING(unlocked);
    expectFound(unlocked.start(), first);
}

// The same HOME with no Secret Service on the bus.
SpawnOptions withoutSecretService(const std::string& home) {
    // The bus address names a socket in the test's own directory where no bus was started. HOME
    // and the data directory match those of KeyringSession, so both setups see the same stored
    // files.
    SpawnOptions o;
    o.env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + home + "/no-bus";
    o.env["HOME"] = home;
    o.env["XDG_DATA_HOME"] = home + "/.local/share";
    o.unsetEnv = {"DISPLAY", "WAYLAND_DISPLAY"};
    return o;
}

// The same six lines as corruptItemLog(), with the given status in each try.
std::vector<std::string> failedReadLog(int status) {
    std::vector<std::string> expected;
    for (int attempt = 1; attempt <= 5; ++attempt)
        expected.push_back("error|Could not read the pairing key from the Keychain (OSStatus " +
                           std::to_string(status) + "), try " + std::to_string(attempt));
    expected.push_back("error|Running with a temporary pairing key; the stored one was left untouched");
    return expected;
}

// Once the identity is in the keyring, a launch where the keyring does not answer fails to read it
// rather than starting a new identity in the file store.
TEST(HostIdentityKeyring, KeyringThatDoesNotAnswerOnceIsAFailureNotAMissingItem) {
    TempDir home;
    Start first;
    {
        KeyringSession session(home.path(), "test-password");
        REQUIRE_KEYRING(session);
        first = session.start();
        expectCreated(first);
    }
    const Start absent =
        parseStart(runCommand({KESTRUNE_IDENTITY_TOOL}, withoutSecretService(home.path())).output);
    EXPECT_EQ(absent.log, failedReadLog(-25291));
    EXPECT_NE(absent.hostID, first.hostID);
    // A file left here would be a second identity beside the one in the keyring.
    EXPECT_FALSE(std::filesystem::exists(home.path() + "/.local/share/" + kService + "/" + kAccount));

    KeyringSession back(home.path(), "test-password");
    REQUIRE_KEYRING(back);
    // The keyring answers again, and the first identity must still be the one in use.
    expectFound(back.start(), first);
}

// And the other way: an identity kept in the file stays there when a keyring turns up later.
TEST(HostIdentityKeyring, IdentityInTheFileStoreIsStillFoundWhenAKeyringAppears) {
    TempDir home;
    const Start first =
        parseStart(runCommand({KESTRUNE_IDENTITY_TOOL}, withoutSecretService(home.path())).output);
    expectCreated(first);
    // The first start leaves this second file beside the identity, named after the account with
    // ".store" added. It must be readable and writable by its owner alone.
    const std::string marker = home.path() + "/.local/share/" + kService + "/" + kAccount + ".store";
    struct stat st {};
    ASSERT_EQ(::stat(marker.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    KeyringSession session(home.path(), "test-password");
    REQUIRE_KEYRING(session);
    const Start second = session.start();
    expectFound(second, first);
    // Nothing may have been copied to the keyring: the item is looked up there and the output must
    // be empty.
    EXPECT_EQ(session.lookup().output, "");
}

TEST(HostIdentityFileStore, WithoutASecretServiceTheIdentityLivesInAPrivateFile) {
    TempDir home;
    SpawnOptions o;
    // A bus address nothing listens on: no Secret Service answers.
    o.env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + home.file("no-bus");
    o.env["HOME"] = home.path();
    // This data directory is not the default below HOME, so the test also shows that the variable
    // is followed.
    o.env["XDG_DATA_HOME"] = home.file("data");
    o.unsetEnv = {"DISPLAY", "WAYLAND_DISPLAY"};
    const std::string item = home.file("data") + "/" + kService + "/" + kAccount;

    const Start first = parseStart(runCommand({KESTRUNE_IDENTITY_TOOL}, o).output);
    expectCreated(first);
    // The notice about the file store comes first, then the line about the new key.
    ASSERT_EQ(first.log.size(), 2u);
    EXPECT_EQ(first.log[0],
              "notice|No Secret Service on the session bus; keeping the pairing key in a private file "
              "under " +
                  home.file("data"));
    struct stat st {};
    ASSERT_EQ(::stat(item.c_str(), &st), 0);
    // The mask drops the file type bits that st_mode also carries, leaving the permissions.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat((home.file("data") + "/" + kService).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // A second process with the same environment must find the identity in the file.
    expectFound(parseStart(runCommand({KESTRUNE_IDENTITY_TOOL}, o).output), first);

    const std::string corrupt = "{\"hostID\":\"ABC\",\"secret\":\"c2VnizF4AZRtP5DmzS==\" oops}";
    // Truncating replaces the content but keeps the file and its permissions, so the content is
    // all that differs from the run before.
    std::ofstream(item, std::ios::trunc) << corrupt;
    const Start run = parseStart(runCommand({KESTRUNE_IDENTITY_TOOL}, o).output);
    auto log = run.log;
    // Drops the notice about the file store, which precedes the failed reads, so that the rest can
    // be compared with the log expected for a corrupt keyring item.
    log.erase(log.begin());
    EXPECT_EQ(log, corruptItemLog());
    std::ifstream in(item);
    // As in the keyring, the unreadable identity must stay as it was, byte for byte.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), corrupt);
}
