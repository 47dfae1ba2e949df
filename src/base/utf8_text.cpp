/*
 * Checks and cleans UTF-8 with one shared decoder, sequenceAt. The checker stops at the first
 * malformed position, while the cleaners put U+FFFD there and go on, copying well-formed sequences
 * unchanged until the byte limit.
 */
#include "base/utf8_text.hpp"

#include <cstdint>

namespace kestrune {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// The length of the well-formed sequence at text[i] and its code point; 0 when malformed.
std::size_t sequenceAt(std::string_view text, std::size_t i, char32_t& cp) {
    const auto b0 = static_cast<std::uint8_t>(text[i]);
    if (b0 < 0x80) {
        cp = b0;
        return 1;
    }
    std::size_t len = 0;
    char32_t min = 0;
    if ((b0 & 0xE0) == 0xC0) {
        len = 2, cp = b0 & 0x1F, min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        len = 3, cp = b0 & 0x0F, min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        len = 4, cp = b0 & 0x07, min = 0x10000;
    } else {
        return 0;
    }
    // Tested before the loop, so a sequence cut off by the end of the text is never read past it.
    if (i + len > text.size()) return 0;
    for (std::size_t k = 1; k < len; ++k) {
        const auto b = static_cast<std::uint8_t>(text[i + k]);
        if ((b & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (b & 0x3F);
    }
    // Rejects overlong forms: C0 AF decodes to 0x2F, below the two-byte minimum of 0x80.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return len;
}

std::string clean(std::string_view text, std::size_t maxBytes, bool dropControls) {
    std::string out;
    out.reserve(text.size() < maxBytes ? text.size() : maxBytes);
    std::size_t i = 0;
    while (i < text.size()) {
        char32_t cp = 0;
        std::size_t len = sequenceAt(text, i, cp);
        std::string_view piece = len ? text.substr(i, len) : kReplacement;
        // A malformed position advances by one byte only, so a cut-off E2 82 gives two replacement
        // characters.
        i += len ? len : 1;
        // len is tested because cp may hold a half-decoded value when the sequence is malformed.
        if (dropControls && len && (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F))) continue;
        // Stops rather than skips, so the result has no gap: with a limit of 4, pieces of 1, 2 and
        // 3 bytes give 3 bytes.
        if (out.size() + piece.size() > maxBytes) break;
        out += piece;
    }
    return out;
}

}  // namespace

bool isUtf8(std::string_view text) {
    char32_t cp = 0;
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t len = sequenceAt(text, i, cp);
        if (len == 0) return false;
        i += len;
    }
    return true;
}

std::string cleanUtf8(std::string_view text, std::size_t maxBytes) {
    return clean(text, maxBytes, false);
}

std::string cleanDisplayText(std::string_view text, std::size_t maxBytes) {
    return clean(text, maxBytes, true);
}

}  // namespace kestrune
