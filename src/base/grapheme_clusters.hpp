#pragma once
// Characters as a user sees them: extended grapheme clusters by the Unicode rules (ICU's character
// break iterator), so "कि", a Hangul syllable written as L V T, an emoji ZWJ sequence, a flag and
// CR LF are each one character.
#include <cstddef>
#include <string_view>
#include <vector>

namespace kestrune {

// The clusters in order, each as its UTF-16 units; a lone surrogate is a cluster of its own.
std::vector<std::u16string_view> graphemeClusters(std::u16string_view units);
// The same for UTF-8; a malformed byte sequence counts as one character and no cluster ends inside
// a well-formed sequence.
std::vector<std::string_view> graphemeClusters(std::string_view utf8);

// The longest start of utf8 that holds at most maxClusters clusters: never cut inside a cluster, so
// never inside a UTF-8 sequence either.
std::string_view cutToGraphemes(std::string_view utf8, std::size_t maxClusters);

}  // namespace kestrune
