/*
 * Checks a table of byte strings against two cleaners, one that repairs and shortens UTF-8 and one
 * that also drops control characters.
 */
#include "base/utf8_text.hpp"

#include <gtest/gtest.h>

namespace kestrune {
namespace {

TEST(Utf8Text, CleanAndCapOnCharacterBoundaries) {
    struct Case {
        std::string in;
        std::size_t max;
        std::string out;
        std::string display;  // without control characters
    };
    // The limit counts bytes: \xC3\xA9 takes two, so 4 leaves "caf" and 5 keeps it whole. Each
    // refused byte gets its own replacement character, three for the surrogate. The display form
    // loses the escape byte but keeps the printable "[0m" behind it.
    const Case cases[] = {
        {"plain", 512, "plain", "plain"},
        {"caf\xC3\xA9", 4, "caf", "caf"},  // never half a character
        {"caf\xC3\xA9", 5, "caf\xC3\xA9", "caf\xC3\xA9"},
        {"a\xFF"
         "b",
         512,
         "a\xEF\xBF\xBD"
         "b",
         "a\xEF\xBF\xBD"
         "b"},
        {"\xC0\xAF", 512, "\xEF\xBF\xBD\xEF\xBF\xBD", "\xEF\xBF\xBD\xEF\xBF\xBD"},  // overlong
        {"\xED\xA0\x80", 512, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD",
         "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
        {"\xF0\x9F\x8E\xB5 x", 3, "", ""},
        {"trunc\xE2\x82", 512, "trunc\xEF\xBF\xBD\xEF\xBF\xBD", "trunc\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"a\tb\x1B[0m\x7F\xC2\x85"
         "c",
         512,
         "a\tb\x1B[0m\x7F\xC2\x85"
         "c",
         "ab[0mc"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(cleanUtf8(c.in, c.max), c.out) << c.in;
        EXPECT_EQ(cleanDisplayText(c.in, c.max), c.display) << c.in;
    }
}

}  // namespace
}  // namespace kestrune
