#include "session/device_name.hpp"

#include <vector>

#include "base/utf16.hpp"
#include "services/input/text_chunks.hpp"

namespace kestrune {
namespace {

bool isRemoved(char32_t c) {
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return true;  // C0, DEL, C1 (NEL among them)
    if (c == 0x2028 || c == 0x2029) return true;            // line and paragraph separators
    if (c >= 0x202A && c <= 0x202E) return true;            // embeddings and overrides
    if (c >= 0x2066 && c <= 0x2069) return true;            // isolates
    return false;
}

void appendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

}  // namespace

std::string cleanDeviceName(std::string_view name) {
    std::u16string kept;
    // Lone surrogates from the UTF-16 step cannot occur: the decoder replaces them with U+FFFD.
    for (char32_t c : codePoints(utf8ToUtf16(name))) {
        if (!isRemoved(c)) appendUtf16(kept, c);
    }
    std::size_t units = 0;
    std::size_t count = 0;
    for (std::u16string_view character : characters(kept)) {
        if (count++ == kDeviceNameLimit) break;
        units += character.size();
    }
    std::string out;
    for (char32_t c : codePoints(std::u16string_view(kept).substr(0, units))) appendUtf8(out, c);
    return out;
}

}  // namespace kestrune
