/*
 * Checks that a key is read from a file only under strict conditions, and that the command-line
 * options built on top take a path or a descriptor but not the key itself. The tests work on real
 * files, links and pipes, since permissions and file types decide the outcome.
 */
#include "base/key_file.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

using namespace kestrune;

namespace {

// Gives each test a fresh temporary directory and removes it with its contents afterwards.
class KeyFileTest : public ::testing::Test {
  protected:
    std::string dir;
    void SetUp() override {
        // mkdtemp writes the generated name over the X characters, so this has to be a writable
        // array, copied to dir after the call.
        char pattern[] = "/tmp/kestrune-keyfile-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
    // Sets the mode with fchmod after writing, because a mode passed to open is reduced by the
    // umask: under 022, a requested 0620 would become 0600 and the group case would test nothing.
    std::string write(const std::string& name, const std::string& text, mode_t mode) {
        const std::string path = dir + "/" + name;
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        EXPECT_GE(fd, 0);
        EXPECT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
        ::fchmod(fd, mode);
        ::close(fd);
        return path;
    }
};

}  // namespace

TEST_F(KeyFileTest, OnlyAPrivateRegularFileOfHexGivesAKey) {
    struct Case {
        const char* name;
        std::string text;
        mode_t mode;
        bool ok;
    };
    // White space around the digits is ignored, as the two accepted rows show. One permission bit
    // for group or others is enough for a refusal even when the digits are good, and a file
    // without digits is an error, not an empty key.
    const Case cases[] = {
        {"0600 with a newline", "00ff10\n", 0600, true},
        {"0400", "  00ff10  ", 0400, true},
        {"group may read", "00ff10", 0640, false},
        {"others may read", "00ff10", 0604, false},
        {"group may write", "00ff10", 0620, false},
        {"not hex", "00fg10", 0600, false},
        {"odd length", "00f", 0600, false},
        {"empty", "\n", 0600, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto key = readKeyFile(write("key", c.text, c.mode));
        ASSERT_EQ(key.has_value(), c.ok) << (key ? "" : key.error());
        if (c.ok) {
            EXPECT_EQ(*key, (Bytes{0x00, 0xff, 0x10}));
        }
    }
}

TEST_F(KeyFileTest, SymlinksDirectoriesAndMissingFilesAreRefused) {
    // The target would be accepted under its own name, so the refusal below can come only from the
    // link.
    const std::string real = write("real", "00ff10", 0600);
    const std::string link = dir + "/link";
    ASSERT_EQ(::symlink(real.c_str(), link.c_str()), 0);
    EXPECT_FALSE(readKeyFile(link));
    EXPECT_FALSE(readKeyFile(dir));
    EXPECT_FALSE(readKeyFile(dir + "/missing"));
}

TEST_F(KeyFileTest, KeyOptionsReadAFileOrADescriptorAndNothingElse) {
    Bytes key;
    std::string error;
    EXPECT_TRUE(takeKeyOption("--key-file", write("key", "0a0b", 0600), key, error));
    EXPECT_EQ(error, "");
    EXPECT_EQ(key, (Bytes{0x0a, 0x0b}));

    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    // The seven bytes fit into the pipe's buffer, so the write returns without a reader. Closing
    // the write end afterwards gives the reader its end of file.
    ASSERT_EQ(::write(pipeFds[1], "c0ffee\n", 7), 7);
    ::close(pipeFds[1]);
    EXPECT_TRUE(takeKeyOption("--key-fd", std::to_string(pipeFds[0]), key, error));
    EXPECT_EQ(error, "");
    EXPECT_EQ(key, (Bytes{0xc0, 0xff, 0xee}));
    // The descriptor was read to its end and closed.
    EXPECT_EQ(::fcntl(pipeFds[0], F_GETFD), -1);

    // The result says whether the option name was recognised, not whether a key was read. A file
    // with mode 0644 therefore still returns true, and the failure shows in error.
    EXPECT_TRUE(takeKeyOption("--key-file", write("open", "0a0b", 0644), key, error));
    EXPECT_NE(error.find("chmod 600"), std::string::npos) << error;
    EXPECT_TRUE(takeKeyOption("--key-fd", "x", key, error));
    EXPECT_NE(error, "");
    // The key itself is no option at all.
    EXPECT_FALSE(takeKeyOption("--key", "0a0b", key, error));
}
