#pragma once
// Text as the phone sends it (UTF-8) cut the ways the injector types it: UTF-16 chunks for Unicode
// key events, and characters (grapheme clusters) for typing key by key.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/utf16.hpp"

namespace kestrune {

inline constexpr std::size_t kUnicodeChunkUnits = 16;

// Chunks of at most 16 units, never split between a high surrogate and its low surrogate: when the
// 16th unit would be such a high surrogate the chunk ends before it.
std::vector<std::u16string_view> unicodeChunks(std::u16string_view units);

// The text's characters in order, each as its UTF-16 units: its extended grapheme clusters by the
// Unicode rules (a base with its marks, a Hangul syllable of jamo, a ZWJ sequence, a flag, CR LF).
std::vector<std::u16string_view> characters(std::u16string_view units);

}  // namespace kestrune
