/*
 * Cuts UTF-16 text into views without copying, so the caller must keep the underlying units alive
 * and unchanged while it uses the results. One function cuts by size for Unicode events. The other
 * walks code points through codePointAt and cuts where a new character begins. Both take an empty
 * text to an empty list, and in both the pieces joined in order give back the whole input.
 */
#include "services/input/text_chunks.hpp"

namespace kestrune {
namespace {

// The zero-width joiner 0x200D is left out here because characters() must also take the code point
// after it.
bool extendsCluster(char32_t cp) {
    return (cp >= 0x0300 && cp <= 0x036F) || (cp >= 0x0483 && cp <= 0x0489) ||
           (cp >= 0x0591 && cp <= 0x05BD) || (cp >= 0x0610 && cp <= 0x061A) ||
           (cp >= 0x064B && cp <= 0x065F) || (cp >= 0x0E31 && cp <= 0x0E3A) ||
           (cp >= 0x1AB0 && cp <= 0x1AFF) || (cp >= 0x1DC0 && cp <= 0x1DFF) ||
           (cp >= 0x20D0 && cp <= 0x20FF) || (cp >= 0x3099 && cp <= 0x309A) ||
           (cp >= 0xFE00 && cp <= 0xFE0F) || (cp >= 0xFE20 && cp <= 0xFE2F) ||
           (cp >= 0x1F3FB && cp <= 0x1F3FF) || (cp >= 0xE0020 && cp <= 0xE007F) ||
           (cp >= 0xE0100 && cp <= 0xE01EF) || cp == 0x200C;
}

bool isRegionalIndicator(char32_t cp) {
    return cp >= 0x1F1E6 && cp <= 0x1F1FF;
}

}  // namespace

std::vector<std::u16string_view> unicodeChunks(std::u16string_view units) {
    std::vector<std::u16string_view> chunks;
    std::size_t start = 0;
    while (start < units.size()) {
        std::size_t length = std::min(kUnicodeChunkUnits, units.size() - start);
        const std::size_t last = start + length - 1;
        // With 20 units and a pair at indexes 15 and 16, the first chunk shrinks to 15 units and
        // the second takes 5.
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
            // Indicators pair from the left, so four in a row give two characters and an odd last
            // one stands alone. The condition leaves the second indicator's unit count in length.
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
