/*
 * Feeds desktop-entry text to KeyFile::parse and files to KeyFile::load, then reads keys back by
 * group through the localeString, string, list, boolean and raw accessors. Malformed content costs
 * only the line it stands on, while oversized input or something that is not a regular file gives
 * no KeyFile at all. Parsing must have succeeded before an accessor is used, hence the ASSERT on
 * the result.
 */
#include "platform/linux/xdg/desktop_entry.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/child_process.hpp"

namespace kestrune::xdg {
namespace {

TEST(KeyFileTest, ReadsLenientlyAndPicksTheBestLocale) {
    auto file = KeyFile::parse(
        "# comment\n"
        "stray=before any group\n"
        "[Desktop Entry]\n"
        "Name=Plain\n"
        "Name[sr]=Lang\n"
        "Name[sr_YU]=Country\n"
        "Name[sr@Latn]=Modifier\n"
        "Name[sr_YU@Latn]=Full\n"
        "Comment = spaced \\s value\\n\n"
        "Keywords=a\\;b;c;;d\n"
        "Paths=C:\\\\;e\\s\\;f\n"
        "NoDisplay=true\n"
        "Terminal=yes\n"
        "Broken line without equals\n"
        "Bad=\xff\xfe\n"
        "Name=Second Name is ignored\n"
        "[Desktop Entry]\n"
        "Exec=from a repeated group\n");
    ASSERT_TRUE(file);
    const std::string g = "Desktop Entry";
    struct Case {
        const char* locale;
        const char* name;
    };
    // The encoding part of a locale plays no role in the match, so sr_YU.UTF-8@Latn finds
    // Name[sr_YU@Latn]. sr_CS has no entry of its own country and falls back to Name[sr]; de_DE
    // falls through to the plain Name, which is the first one in the group, not the later
    // duplicate.
    const Case cases[] = {{"sr_YU.UTF-8@Latn", "Full"}, {"sr_YU", "Country"},
                          {"sr@Latn", "Modifier"},      {"sr_CS", "Lang"},
                          {"de_DE", "Plain"},           {"C", "Plain"}};
    for (const auto& c : cases)
        EXPECT_EQ(file->localeString(g, "Name", Locale::parse(c.locale)), c.name) << c.locale;
    EXPECT_EQ(file->string(g, "Comment"), "spaced   value\n");
    // In a\;b;c;;d the escaped separator stays in the first item, and the empty item between c and
    // d is dropped.
    EXPECT_EQ(file->list(g, "Keywords"), (std::vector<std::string>{"a;b", "c", "d"}));
    // An escaped backslash before a separator does not escape the separator.
    EXPECT_EQ(file->list(g, "Paths"), (std::vector<std::string>{"C:\\", "e ;f"}));
    EXPECT_TRUE(file->boolean(g, "NoDisplay"));
    EXPECT_FALSE(file->boolean(g, "Terminal"));  // only "true" counts
    EXPECT_EQ(file->raw(g, "Bad"), "\xff\xfe");  // kept as bytes, never an error
    // The first group of a name wins whole: keys under its repeat are not merged in.
    EXPECT_FALSE(file->raw(g, "Exec"));
    EXPECT_FALSE(file->raw(g, "stray"));
}

TEST(KeyFileTest, RefusesOversizedFiles) {
    // The value alone fills kMaxFileSize, so the header and key name push the text over the limit.
    std::string big = "[Desktop Entry]\nName=" + std::string(KeyFile::kMaxFileSize, 'x') + "\n";
    EXPECT_FALSE(KeyFile::parse(big));
    EXPECT_FALSE(KeyFile::load("/nonexistent/file.desktop"));
    // A pipe or a device where a file should be is refused, not waited on or read without end.
    testing::TempDir dir;
    std::string pipe = dir.file("pipe.desktop");
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    EXPECT_FALSE(KeyFile::load(pipe));
    EXPECT_FALSE(KeyFile::load("/dev/zero"));
}

}  // namespace
}  // namespace kestrune::xdg
