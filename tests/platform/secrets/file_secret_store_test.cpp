/*
 * Checks a FileSecretStore that keeps each secret as a file named after the account, in a folder
 * named after the service. Every fixture test works in its own temporary directory, going through
 * add, read and update and then looking at the files directly for modes, contents and leftovers.
 * The main rule under test is that a missing item and an unsafe one give different statuses. The
 * last test covers the choice of the default data directory from the environment.
 */
#include "platform/linux/secrets/file_secret_store.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "support/child_process.hpp"

using namespace kestrune;
using kestrune::testing::TempDir;

namespace {

const SecretItemKey kKey{"org.orvellan.quorvale.host", "host-identity"};

class FileSecretStoreTest : public ::testing::Test {
  protected:
    // The order of these members matters, since each is initialised from ones above it: dir gives
    // home, home gives store and folder, and folder gives item.
    TempDir dir;
    std::string home = dir.file("data");
    FileSecretStore store{home};
    std::string folder = home + "/" + kKey.service;
    std::string item = folder + "/" + kKey.account;

    mode_t modeOf(const std::string& path) {
        // lstat describes a symlink itself instead of its target. The mask drops the file type and
        // leaves the permission bits.
        struct stat st {};
        EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
        return st.st_mode & 0777;
    }
    std::string contents(const std::string& path) {
        std::ifstream in(path);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
};

}  // namespace

TEST_F(FileSecretStoreTest, MissingItemIsNotFoundAndUpdateDoesNotCreateIt) {
    EXPECT_EQ(store.read(kKey).error(), kSecretStatusItemNotFound);
    EXPECT_EQ(store.update(kKey, bytesOf("x")), kSecretStatusItemNotFound);
    EXPECT_FALSE(std::filesystem::exists(item));
}

TEST_F(FileSecretStoreTest, AddCreatesPrivateFolderAndFileThenUpdateReplacesData) {
    ASSERT_EQ(store.add(kKey, bytesOf("first"), "label"), kSecretStatusOK);
    EXPECT_EQ(modeOf(folder), 0700u);
    EXPECT_EQ(modeOf(item), 0600u);
    EXPECT_EQ(*store.read(kKey), bytesOf("first"));
    EXPECT_EQ(store.add(kKey, bytesOf("again"), "label"), kSecretStatusDuplicateItem);
    ASSERT_EQ(store.update(kKey, bytesOf("second")), kSecretStatusOK);
    EXPECT_EQ(*store.read(kKey), bytesOf("second"));
    // Checked again because an update must not loosen the permissions that add set.
    EXPECT_EQ(modeOf(item), 0600u);
    // Nothing but the item is left in the folder (no temporary files).
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), {}), 1);
}

// An item others could read or replace is a failure, never "missing": a missing item would be
// replaced by a new identity.
TEST_F(FileSecretStoreTest, UnsafeItemsFailWithoutBeingFollowedOrReplaced) {
    struct Case {
        const char* name;
        std::function<void(const std::string& item, const std::string& folder)> make;
    };
    const Case cases[] = {
        {"readable by others", [](auto& i, auto&) { ::chmod(i.c_str(), 0644); }},
        {"owned by another user", [](auto& i, auto&) { ASSERT_EQ(::chown(i.c_str(), 65534, 65534), 0); }},
        {"folder writable by others", [](auto&, auto& f) { ::chmod(f.c_str(), 0777); }},
        {"symlink in place of the file",
         [](auto& i, auto& f) {
             // The target is a regular file with mode 0600, so being reached through a link is the
             // only thing wrong with it.
             std::ofstream(f + "/target") << "target";
             ::chmod((f + "/target").c_str(), 0600);
             std::filesystem::remove(i);
             std::filesystem::create_symlink(f + "/target", i);
         }},
        {"symlink in place of the folder",
         [this](auto&, auto& f) {
             // The real folder moves away intact, with its item and modes, so only the link in its
             // place can cause the refusal.
             std::filesystem::rename(f, dir.file("elsewhere"));
             std::filesystem::create_symlink(dir.file("elsewhere"), f);
         }},
    };
    if (::geteuid() != 0) GTEST_SKIP() << "changing owners needs root";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case starts from a fresh item. remove_all deletes a symlink without following it,
        // so the folder moved to "elsewhere" needs its own removal; a leftover there would make a
        // later rename fail.
        std::filesystem::remove_all(home);
        std::filesystem::remove_all(dir.file("elsewhere"));
        ASSERT_EQ(store.add(kKey, bytesOf("stored"), "label"), kSecretStatusOK);
        c.make(item, folder);
        EXPECT_EQ(store.read(kKey).error(), kSecretStatusUnsafeItem);
        EXPECT_EQ(store.update(kKey, bytesOf("new")), kSecretStatusUnsafeItem);
        // Only the file symlink case creates this target. Its unchanged text shows that update did
        // not write through the link.
        if (std::filesystem::exists(folder + "/target")) {
            EXPECT_EQ(contents(folder + "/target"), "target");
        }
    }
}

TEST_F(FileSecretStoreTest, LeftoverTemporaryFileFromAnInterruptedWriteChangesNothing) {
    ASSERT_EQ(store.add(kKey, bytesOf("kept"), "label"), kSecretStatusOK);
    // Imitates a write that stopped before its result was moved into place: the name is
    // .host-identity.tmp-1-2, beside the item.
    std::ofstream(folder + "/." + kKey.account + ".tmp-1-2") << "half";
    EXPECT_EQ(*store.read(kKey), bytesOf("kept"));
    ASSERT_EQ(store.update(kKey, bytesOf("next")), kSecretStatusOK);
    EXPECT_EQ(*store.read(kKey), bytesOf("next"));
}

TEST(FileSecretStore, DefaultDataHomeFollowsXdgOnlyWhenAbsolute) {
    const char* savedXdg = std::getenv("XDG_DATA_HOME");
    // Copied into a string because the setenv calls below may invalidate the pointer from getenv.
    const std::string saved = savedXdg ? savedXdg : "";
    ::setenv("HOME", std::getenv("HOME") ? std::getenv("HOME") : "/root", 1);
    const std::string home = std::getenv("HOME");
    ::setenv("XDG_DATA_HOME", "/srv/data", 1);
    EXPECT_EQ(FileSecretStore::defaultDataHome(), "/srv/data");
    ::setenv("XDG_DATA_HOME", "relative/data", 1);
    EXPECT_EQ(FileSecretStore::defaultDataHome(), home + "/.local/share");
    ::unsetenv("XDG_DATA_HOME");
    EXPECT_EQ(FileSecretStore::defaultDataHome(), home + "/.local/share");
    // If the variable was unset at the start, the unsetenv above has already restored that state.
    if (savedXdg) ::setenv("XDG_DATA_HOME", saved.c_str(), 1);
}
