/*
 * Cuts UTF-16 text into string views that own no text, so the caller's buffer must outlive the
 * result.
 */
#include "services/input/text_chunks.hpp"

#include <algorithm>

#include "base/grapheme_clusters.hpp"

namespace kestrune {

std::vector<std::u16string_view> unicodeChunks(std::u16string_view units) {
    std::vector<std::u16string_view> chunks;
    std::size_t start = 0;
    while (start < units.size()) {
        std::size_t length = std::min(kUnicodeChunkUnits, units.size() - start);
        const std::size_t last = start + length - 1;
        // With 20 units and a pair at indices 15 and 16, the first chunk takes 15 units and the
        // second takes 5.
        if (length == kUnicodeChunkUnits && isHighSurrogate(units[last]) && last + 1 < units.size() &&
            isLowSurrogate(units[last + 1]))
            --length;
        chunks.push_back(units.substr(start, length));
        start += length;
    }
    return chunks;
}

std::vector<std::u16string_view> characters(std::u16string_view units) {
    return graphemeClusters(units);
}

}  // namespace kestrune
