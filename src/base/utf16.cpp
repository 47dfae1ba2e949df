/*
 * Converts UTF-8 to UTF-16 and splits UTF-16 into code points. The decoder reads a lead byte,
 * gathers its continuation bytes, then checks the value before appending one unit or a surrogate
 * pair. Malformed input never stops the conversion.
 */
#include "base/utf16.hpp"

namespace kestrune {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

}  // namespace

void appendUtf16(std::u16string& out, char32_t cp) {
    if (cp < 0x10000) {
        out.push_back(static_cast<char16_t>(cp));
    } else {
        // For U+1F600 the remainder is 0xF600: its top bits 0x3D give 0xD83D, its low ten bits
        // 0x200 give 0xDE00.
        cp -= 0x10000;
        out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
        out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    }
}

char32_t codePointAt(std::u16string_view s, std::size_t i, std::size_t& length) {
    if (isHighSurrogate(s[i]) && i + 1 < s.size() && isLowSurrogate(s[i + 1])) {
        length = 2;
        return 0x10000 + ((char32_t(s[i]) - 0xD800) << 10) + (char32_t(s[i + 1]) - 0xDC00);
    }
    length = 1;
    return s[i];
}

std::u16string utf8ToUtf16(std::string_view utf8) {
    std::u16string out;
    // The byte count is an upper bound on the units: even a four-byte sequence yields only two.
    out.reserve(utf8.size());
    std::size_t i = 0;
    while (i < utf8.size()) {
        const auto b0 = static_cast<unsigned char>(utf8[i]);
        std::size_t need = 0;
        char32_t cp = 0;
        char32_t min = 0;
        if (b0 < 0x80) {
            out.push_back(b0);
            ++i;
            // C0 and C1 are left out of the two-byte leads, as they could only start overlong
            // forms.
            continue;
        } else if (b0 >= 0xC2 && b0 <= 0xDF) {
            need = 1, cp = b0 & 0x1F, min = 0x80;
        } else if (b0 >= 0xE0 && b0 <= 0xEF) {
            need = 2, cp = b0 & 0x0F, min = 0x800;
        } else if (b0 >= 0xF0 && b0 <= 0xF4) {
            need = 3, cp = b0 & 0x07, min = 0x10000;
        } else {
            out.push_back(kReplacement);
            ++i;
            continue;
        }
        std::size_t j = 1;
        for (; j <= need && i + j < utf8.size(); ++j) {
            const auto b = static_cast<unsigned char>(utf8[i + j]);
            if ((b & 0xC0) != 0x80) break;
            cp = (cp << 6) | (b & 0x3F);
        }
        // j <= need means the sequence broke off early. In E2 82 41 the loop stops at j = 2, so
        // two bytes become one U+FFFD and the 41 is still read as "A".
        if (j <= need || cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            out.push_back(kReplacement);
            i += j;  // skip the lead and the continuation bytes that belonged to it
            continue;
        }
        appendUtf16(out, cp);
        i += need + 1;
    }
    return out;
}

CodePoints codePoints(std::u16string_view units) {
    CodePoints out;
    for (std::size_t i = 0, length = 0; i < units.size(); i += length)
        out.push_back(codePointAt(units, i, length));
    return out;
}

}  // namespace kestrune
