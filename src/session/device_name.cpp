#include "session/device_name.hpp"

#include "base/grapheme_clusters.hpp"
#include "base/utf16.hpp"
#include "base/utf8_text.hpp"

namespace kestrune {
namespace {

bool isRemoved(char32_t c) {
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return true;  // C0, DEL, C1 (NEL among them)
    if (c == 0x2028 || c == 0x2029) return true;            // line and paragraph separators
    if (c >= 0x202A && c <= 0x202E) return true;            // embeddings and overrides
    if (c >= 0x2066 && c <= 0x2069) return true;            // isolates
    return false;
}

}  // namespace

std::string cleanDeviceName(std::string_view name) {
    // Valid UTF-8 first, so that every code point below is well-formed.
    const std::string valid = cleanUtf8(name, name.size() * 3);
    std::string kept;
    std::size_t i = 0;
    for (char32_t c : codePoints(utf8ToUtf16(valid))) {
        const std::size_t length = c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
        if (!isRemoved(c)) kept.append(valid, i, length);
        i += length;
    }
    return std::string(cutToGraphemes(kept, kDeviceNameLimit));
}

}  // namespace kestrune
