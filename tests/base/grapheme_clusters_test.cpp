/*
 * Checks how UTF-8 text is split into the units a reader sees as one character, and how it is cut
 * after a given number of them. Joined emoji, flags, Hangul and Indic syllables have to stay in
 * one piece, and malformed bytes must neither get lost nor damage the characters beside them.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/grapheme_clusters.hpp"

using namespace kestrune;

namespace {

// Builds a list of strings from the parts, so that a result compares directly with the expected
// literals.
std::vector<std::string> clusters(std::string_view utf8) {
    const auto parts = graphemeClusters(utf8);
    return {parts.begin(), parts.end()};
}

}  // namespace

TEST(GraphemeClusters, Utf8ClustersFollowTheUnicodeRules) {
    EXPECT_EQ(clusters("a\u0915\u093F\u1100\u1161\u11A8"),
              (std::vector<std::string>{"a", "\u0915\u093F", "\u1100\u1161\u11A8"}));
    // The zero-width joiners tie three emoji into one cluster, the two regional indicators form
    // one flag, and CR LF counts as one.
    EXPECT_EQ(clusters("\U0001F468\u200D\U0001F469\u200D\U0001F467\U0001F1E9\U0001F1EA\r\n"),
              (std::vector<std::string>{"\U0001F468\u200D\U0001F469\u200D\U0001F467", "\U0001F1E9\U0001F1EA",
                                        "\r\n"}));
    EXPECT_TRUE(clusters("").empty());
}

TEST(GraphemeClusters, MalformedUtf8IsKeptWholeAndNeverSplitsAWellFormedSequence) {
    // A truncated lead, a stray continuation byte and an overlong form, between whole characters.
    const std::string text =
        "\xC3"
        "a\x80\xC3\xA9\xC0\xAF\xE2\x82\xAC";
    std::string joined;
    const auto parts = clusters(text);
    for (const auto& c : parts) joined += c;
    EXPECT_EQ(joined, text);  // nothing lost or reordered
    // Both characters directly follow malformed bytes. Finding them as list elements shows that
    // each is a cluster of its own, which the joined text alone would not.
    EXPECT_NE(std::find(parts.begin(), parts.end(), "\xC3\xA9"), parts.end());
    EXPECT_NE(std::find(parts.begin(), parts.end(), "\xE2\x82\xAC"), parts.end());
}

TEST(GraphemeClusters, CutKeepsAtMostThatManyWholeClusters) {
    const struct {
        std::string text;
        std::size_t max;
        std::string expected;
    } cases[] = {
        {"abc", 2, "ab"},
        {"abc", 3, "abc"},
        {"abc", 10, "abc"},
        {"abc", 0, ""},
        {"", 5, ""},
        {"\u0915\u093F\u0928\u093E", 1, "\u0915\u093F"},   // never between a consonant and its vowel
        {"\u1100\u1161\u11A8z", 1, "\u1100\u1161\u11A8"},  // one Hangul syllable of three jamo
        {"e\u0301\U0001F1E9\U0001F1EAx", 2, "e\u0301\U0001F1E9\U0001F1EA"},  // an accent and a flag
        {"\U0001F468\u200D\U0001F469\u200D\U0001F467!", 1, "\U0001F468\u200D\U0001F469\u200D\U0001F467"},
        {"\xE2\x82\xAC\xE2\x82\xAC", 1, "\xE2\x82\xAC"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(cutToGraphemes(c.text, c.max), c.expected) << c.text << " / " << c.max;
    // A device name of 60 characters, each several bytes long.
    std::string longName;
    for (int i = 0; i < 70; ++i) longName += "\u0915\u093F";
    const auto cut = cutToGraphemes(longName, 60);
    // A cluster here is two code points of three bytes each, so keeping 60 of the 70 leaves 360
    // bytes.
    EXPECT_EQ(cut.size(), 60 * std::string("\u0915\u093F").size());
    EXPECT_EQ(graphemeClusters(cut).size(), 60u);
}
