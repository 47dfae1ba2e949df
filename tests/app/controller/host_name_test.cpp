// The host name phones are shown: machine-info's pretty name, the kernel's, then "Mac", each repaired
// or passed over when it cannot be shown and encoded.
#include "app/controller/host_name.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "support/child_process.hpp"

namespace kestrune::testing {
namespace {

// The value may stand in double quotes, in single quotes or bare, and the final newline is
// optional. A missing key gives no value, not an empty string.
TEST(HostName, PrettyHostnameIsReadFromShellStyleAssignments) {
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"PRETTY_HOSTNAME=\"Ada's Laptop\"\n", "Ada's Laptop"},
        {"# comment\nICON_NAME=computer\nPRETTY_HOSTNAME='Desk 2'\n", "Desk 2"},
        {"PRETTY_HOSTNAME=plain\n", "plain"},
        {"PRETTY_HOSTNAME=\"say \\\"hi\\\"\"", "say \"hi\""},
        {"ICON_NAME=computer\n", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(prettyHostName(text), expected) << text;
}

TEST(HostName, EachSourceIsRepairedOrPassedOver) {
    TempDir dir;
    struct Case {
        std::optional<std::string> machineInfo;
        std::optional<std::string> kernel;
        std::string expected;
    };
    // Repair comes before the check for an empty name. The bytes 01 and 02 with a space leave
    // nothing to show, so the kernel's name is used, and a kernel name of only 7F falls through to
    // "Mac".
    const std::vector<Case> cases = {
        {"PRETTY_HOSTNAME=\"Ada's Laptop\"", "ada", "Ada's Laptop"},
        {"PRETTY_HOSTNAME=\"Caf\xe9\"", "ada", "Caf\xef\xbf\xbd"},  // Latin-1 byte: U+FFFD
        {"PRETTY_HOSTNAME=\"Tab\tand\x1b[31mescape\"", "ada", "Taband[31mescape"},
        {"PRETTY_HOSTNAME=\"\x01\x02 \"", "ada", "ada"},  // nothing left: the next source
        {"PRETTY_HOSTNAME=", "ada", "ada"},
        {std::nullopt, "ada", "ada"},
        {std::nullopt, "ho\x07st", "host"},
        {std::nullopt, "\x7f", "Mac"},
        {std::nullopt, std::nullopt, "Mac"},
    };
    // The index gives each case its own path, so a case without machine-info finds no file left by
    // an earlier one.
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        HostNameSources sources;
        sources.machineInfoPath = dir.file("machine-info-" + std::to_string(i));
        // The temporary stream is closed at the end of the statement, so the text is on disk
        // before the name is read.
        if (c.machineInfo) std::ofstream(sources.machineInfoPath) << *c.machineInfo;
        sources.kernelHostName = [k = c.kernel] { return k; };
        EXPECT_EQ(currentHostName(sources), c.expected) << i;
    }
    // Long names are cut on a character boundary.
    HostNameSources sources;
    sources.machineInfoPath = dir.file("long");
    std::string accents;
    // Each accented letter takes two bytes in UTF-8, so a cut in the middle of one would leave an
    // odd size.
    for (int i = 0; i < 200; ++i) accents += "\xc3\xa9";
    std::ofstream(sources.machineInfoPath) << "PRETTY_HOSTNAME=" << accents;
    const auto name = currentHostName(sources);
    EXPECT_LE(name.size(), kMaxHostNameBytes);
    EXPECT_EQ(name.size() % 2, 0u);
}

}  // namespace
}  // namespace kestrune::testing
