#pragma once
// UTF-16 as the phone's text events and the key translators count it.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/secure_bytes.hpp"

namespace kestrune {

// UTF-8 to UTF-16; each malformed sequence becomes U+FFFD.
std::u16string utf8ToUtf16(std::string_view utf8);

void appendUtf16(std::u16string& out, char32_t codePoint);

inline bool isHighSurrogate(char16_t u) {
    return u >= 0xD800 && u <= 0xDBFF;
}
inline bool isLowSurrogate(char16_t u) {
    return u >= 0xDC00 && u <= 0xDFFF;
}

// The code point at index i and the units it takes; a lone surrogate stands for itself.
char32_t codePointAt(std::u16string_view units, std::size_t i, std::size_t& length);

// Wiped when freed: the text may be the unlock password.
using CodePoints = std::vector<char32_t, WipingAllocator<char32_t>>;
CodePoints codePoints(std::u16string_view units);

}  // namespace kestrune
