// The settings file in a temporary XDG_CONFIG_HOME: typed values survive a reopen, the file is
// private, and a file that could have been planted or changed by others is not read.
#include "app/settings/json_settings_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "app/settings/host_settings.hpp"
#include "support/captured_log.hpp"
#include "support/child_process.hpp"

namespace kestrune::testing {
namespace {

// Returns the whole file as text. A file that can't be opened gives an empty string, so a caller's
// comparison fails instead of throwing.
std::string contents(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// lstat reports on a symbolic link itself, not its target, which lets a test tell a link from the
// regular file that replaced it. If the call fails, the zeroed struct gives mode 0 along with the
// recorded failure. The result still holds the file type bits, so permission checks mask it with
// 0777.
mode_t modeOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode;
}

// Gives each test its own configuration home. The variable belongs to the whole process, so
// TearDown has to put back the earlier value, or remove the variable if there was none.
class JsonSettingsFileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Copied into a string at once, because the setenv below may invalidate the pointer getenv
        // returned.
        if (const char* old = std::getenv("XDG_CONFIG_HOME")) saved = old;
        ::setenv("XDG_CONFIG_HOME", dir.file("config").c_str(), 1);
        // Has to follow the setenv, since the default folder is derived from that variable.
        folder = JsonSettingsFile::defaultFolder();
    }
    void TearDown() override {
        if (saved)
            ::setenv("XDG_CONFIG_HOME", saved->c_str(), 1);
        else
            ::unsetenv("XDG_CONFIG_HOME");
    }
    // A settings file planted in the folder with this text and mode.
    void plant(const std::string& text, mode_t mode) {
        ::mkdir(dir.file("config").c_str(), 0700);
        ::mkdir(folder.c_str(), 0700);
        { std::ofstream(folder + "/settings.json") << text; }
        // chmod sets the exact bits; a mode given at creation would be cut down by the umask, and
        // a file left by an earlier plant() would keep its old mode.
        ASSERT_EQ(::chmod((folder + "/settings.json").c_str(), mode), 0);
    }
    bool logged(const std::string& part) const {
        for (const auto& m : log.messages())
            if (m.find(part) != std::string::npos) return true;
        return false;
    }

    TempDir dir;
    CapturedLog log;
    // Empty means the variable was not set at all, which differs from being set to an empty
    // string.
    std::optional<std::string> saved;
    std::string folder;
};

TEST_F(JsonSettingsFileTest, ValuesKeepTheirTypesInAPrivateFile) {
    EXPECT_EQ(folder, dir.file("config") + "/org.orvellan.quorvale.host");
    {
        JsonSettingsFile file(folder);
        EXPECT_EQ(file.value("allowsUnlock"), std::nullopt);
        file.setValue("allowsUnlock", false);
        file.setValue("pairedDeviceCount", 3);
        // A string stored under a key that is read as a Bool, to show further down that a value of
        // the wrong type gives way to the default.
        file.setValue("allowsScreenSharing", "no");
        file.drain();
        EXPECT_EQ(file.failedWrites(), 0);
    }
    EXPECT_EQ(modeOf(folder) & 0777, 0700u);
    EXPECT_EQ(modeOf(folder + "/settings.json") & 0777, 0600u);
    JsonSettingsFile reopened(folder);
    // Checks that there is a value before looking at its type, because dereferencing an empty
    // optional is undefined.
    ASSERT_TRUE(reopened.value("allowsUnlock") && reopened.value("allowsUnlock")->is_boolean());
    ASSERT_TRUE(reopened.value("pairedDeviceCount")->is_number_integer());
    EXPECT_TRUE(reopened.value("allowsScreenSharing")->is_string());
    const auto read = HostSettings::read(reopened);
    EXPECT_FALSE(read.allowsUnlock);
    EXPECT_EQ(read.pairedDeviceCount, 3);
    EXPECT_TRUE(read.allowsScreenSharing);  // a string is not a Bool
    // No temporary file is left beside it.
    EXPECT_NE(::access((folder + "/.settings.json.tmp").c_str(), F_OK), 0);
}

TEST_F(JsonSettingsFileTest, ASymbolicLinkIsNeitherReadNorFollowed) {
    { std::ofstream(dir.file("elsewhere.json")) << R"({"allowsUnlock": false})"; }
    ::mkdir(dir.file("config").c_str(), 0700);
    ::mkdir(folder.c_str(), 0700);
    // The link's target is readable JSON holding false, so following the link would give false
    // where nullopt is expected.
    ASSERT_EQ(::symlink(dir.file("elsewhere.json").c_str(), (folder + "/settings.json").c_str()), 0);
    JsonSettingsFile file(folder);
    EXPECT_EQ(file.value("allowsUnlock"), std::nullopt);
    EXPECT_TRUE(logged(folder + "/settings.json")) << "the refusal is logged with the path";
    file.setValue("allowsUnlock", true);
    file.drain();
    // Writing must not go through the link either: the target keeps its text, and the path itself
    // has become a regular file.
    EXPECT_EQ(contents(dir.file("elsewhere.json")), R"({"allowsUnlock": false})");
    EXPECT_TRUE(S_ISREG(modeOf(folder + "/settings.json")));
}

TEST_F(JsonSettingsFileTest, AFileOthersMayChangeIsTreatedAsAbsent) {
    // Write permission for group and others, for the group alone, then for others alone: either
    // bit is enough for a refusal.
    for (mode_t mode : {0666, 0620, 0602}) {
        // Without this, the message from the previous mode would satisfy the log check for the
        // next one.
        log.clear();
        plant(R"({"allowsRemoteAccess": true, "allowsUnlock": false})", mode);
        JsonSettingsFile file(folder);
        EXPECT_EQ(file.value("allowsRemoteAccess"), std::nullopt) << std::oct << mode;
        EXPECT_TRUE(logged("not a private file")) << std::oct << mode;
    }
    // The counter-check: the same key in the same place is read once the mode is 0600, so the
    // refusals above came from the mode.
    plant(R"({"allowsRemoteAccess": true})", 0600);
    EXPECT_EQ(JsonSettingsFile(folder).value("allowsRemoteAccess"), true);
    // Another user's file, however private (only root can make one here).
    if (::geteuid() == 0) {
        // The mode stays 0600, so the owner is what differs from the file that was just accepted.
        ASSERT_EQ(::chown((folder + "/settings.json").c_str(), 65534, 65534), 0);
        EXPECT_EQ(JsonSettingsFile(folder).value("allowsRemoteAccess"), std::nullopt);
    }
    // Not an object, or too large: absent too.
    plant("[true]", 0600);
    EXPECT_EQ(JsonSettingsFile(folder).value("allowsRemoteAccess"), std::nullopt);
    // The string alone fills the limit, and the 9 characters around it push the file over. The
    // text is otherwise well-formed JSON.
    plant("{\"k\": \"" + std::string(JsonSettingsFile::kMaxFileBytes, 'x') + "\"}", 0600);
    EXPECT_EQ(JsonSettingsFile(folder).value("k"), std::nullopt);
}

TEST_F(JsonSettingsFileTest, AFailedWriteIsLoggedOnceKeepsTheValueAndIsRetried) {
    // A file where the folder should be: every write fails, also for root.
    { std::ofstream(dir.file("blocked")) << "x"; }
    const std::string blocked = dir.file("blocked") + "/app";
    JsonSettingsFile file(blocked);
    file.setValue("allowsUnlock", false);
    file.setValue("sharesClipboard", false);
    file.drain();
    // Two changes, two failed writes: each change counts, although the log gets a single line for
    // both.
    EXPECT_EQ(file.failedWrites(), 2);
    EXPECT_EQ(file.value("allowsUnlock"), false);  // still in effect for this run
    int lines = 0;
    // The comparison adds 1 for a matching message and 0 for any other. The search text includes
    // the full path, so unrelated messages don't count.
    for (const auto& m : log.messages())
        lines += m.find("could not be saved to " + blocked + "/settings.json") != std::string::npos;
    EXPECT_EQ(lines, 1);
    // The next change, once the disk allows it, saves everything.
    ASSERT_EQ(::unlink(dir.file("blocked").c_str()), 0);
    file.setValue("allowsRemoteAccess", false);
    file.drain();
    // The count covers the life of the object: it stays at 2 after a write that works and isn't
    // set back to 0.
    EXPECT_EQ(file.failedWrites(), 2);
    // A fresh object can know the two earlier values from the disk alone, so the third change must
    // have written them too.
    JsonSettingsFile reopened(blocked);
    EXPECT_EQ(reopened.value("allowsUnlock"), false);
    EXPECT_EQ(reopened.value("sharesClipboard"), false);
}

}  // namespace
}  // namespace kestrune::testing
