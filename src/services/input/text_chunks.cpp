#include "services/input/text_chunks.hpp"

namespace kestrune {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool isHighSurrogate(char16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool isLowSurrogate(char16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

void appendUtf16(std::u16string& out, char32_t cp) {
    if (cp < 0x10000) {
        out.push_back(static_cast<char16_t>(cp));
    } else {
        cp -= 0x10000;
        out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
        out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    }
}

// Code point at i, and how many units it takes (a lone surrogate counts as itself).
char32_t codePointAt(std::u16string_view s, std::size_t i, std::size_t& length) {
    if (isHighSurrogate(s[i]) && i + 1 < s.size() && isLowSurrogate(s[i + 1])) {
        length = 2;
        return 0x10000 + ((char32_t(s[i]) - 0xD800) << 10) + (char32_t(s[i + 1]) - 0xDC00);
    }
    length = 1;
    return s[i];
}

bool extendsCluster(char32_t cp) {
    return (cp >= 0x0300 && cp <= 0x036F) || (cp >= 0x0483 && cp <= 0x0489) || (cp >= 0x0591 && cp <= 0x05BD) ||
           (cp >= 0x0610 && cp <= 0x061A) || (cp >= 0x064B && cp <= 0x065F) || (cp >= 0x0E31 && cp <= 0x0E3A) ||
           (cp >= 0x1AB0 && cp <= 0x1AFF) || (cp >= 0x1DC0 && cp <= 0x1DFF) || (cp >= 0x20D0 && cp <= 0x20FF) ||
           (cp >= 0x3099 && cp <= 0x309A) || (cp >= 0xFE00 && cp <= 0xFE0F) || (cp >= 0xFE20 && cp <= 0xFE2F) ||
           (cp >= 0x1F3FB && cp <= 0x1F3FF) || (cp >= 0xE0020 && cp <= 0xE007F) || (cp >= 0xE0100 && cp <= 0xE01EF) ||
           cp == 0x200C;
}

bool isRegionalIndicator(char32_t cp) { return cp >= 0x1F1E6 && cp <= 0x1F1FF; }

}  // namespace

std::u16string utf8ToUtf16(std::string_view utf8) {
    std::u16string out;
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

std::vector<std::u16string_view> unicodeChunks(std::u16string_view units) {
    std::vector<std::u16string_view> chunks;
    std::size_t start = 0;
    while (start < units.size()) {
        std::size_t length = std::min(kUnicodeChunkUnits, units.size() - start);
        const std::size_t last = start + length - 1;
        if (length == kUnicodeChunkUnits && isHighSurrogate(units[last]) && last + 1 < units.size() &&
            isLowSurrogate(units[last + 1]))
            --length;
        chunks.push_back(units.substr(start, length));
        start += length;
    }
    return chunks;
}

std::vector<std::u16string_view> characters(std::u16string_view units) {
    std::vector<std::u16string_view> out;
    std::size_t i = 0;
    while (i < units.size()) {
        const std::size_t start = i;
        std::size_t length = 0;
        const char32_t first = codePointAt(units, i, length);
        i += length;
        if (first == U'\r' && i < units.size() && units[i] == u'\n') {
            ++i;
        } else if (isRegionalIndicator(first) && i < units.size() &&
                   isRegionalIndicator(codePointAt(units, i, length))) {
            i += length;
        }
        while (i < units.size()) {
            const char32_t next = codePointAt(units, i, length);
            if (extendsCluster(next)) {
                i += length;
            } else if (next == 0x200D) {  // ZWJ glues the following code point on
                i += length;
                if (i < units.size()) {
                    codePointAt(units, i, length);
                    i += length;
                }
            } else {
                break;
            }
        }
        out.push_back(units.substr(start, i - start));
    }
    return out;
}

}  // namespace kestrune
