/*
 * Converts bytes to Base64 text and back, taking three bytes as four 6-bit indexes. Both
 * directions rest on one alphabet: the encoder indexes it directly, the decoder uses a reverse
 * table computed from it at compile time.
 */
#include "base/base64.hpp"

#include <array>

namespace kestrune {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Characters outside the alphabet keep -1, '=' included, which is how the decoder rejects padding
// in the wrong place.
constexpr std::array<int, 256> makeTable() {
    std::array<int, 256> t{};
    for (auto& v : t) v = -1;
    for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(kAlphabet[i])] = i;
    return t;
}
constexpr auto kTable = makeTable();

}  // namespace

std::string base64Encode(ByteView bytes) {
    std::string out;
    // Rounds up to whole groups: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        // "Man" is 0x4D616E, which splits into 19, 22, 5 and 46: "TWFu".
        const unsigned v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    const std::size_t rest = bytes.size() - i;
    // One byte fills two characters, the second padded with zero bits: "M" becomes "TQ==".
    if (rest == 1) {
        const unsigned v = bytes[i] << 16;
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += "==";
    } else if (rest == 2) {
        const unsigned v = (bytes[i] << 16) | (bytes[i + 1] << 8);
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += '=';
    }
    return out;
}

std::optional<Bytes> base64Decode(std::string_view text) {
    // Empty text passes and decodes to no bytes.
    if (text.size() % 4) return std::nullopt;
    Bytes out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        int pad = 0;
        if (last) {
            if (text[i + 3] == '=') ++pad;
            if (pad && text[i + 2] == '=') ++pad;
        }
        int v[4];
        for (int k = 0; k < 4 - pad; ++k) {
            v[k] = kTable[static_cast<unsigned char>(text[i + k])];
            if (v[k] < 0) return std::nullopt;
        }
        // Zeros stand in for the padding so that n can be built the same way for each group.
        for (int k = 4 - pad; k < 4; ++k) v[k] = 0;
        const unsigned n = (v[0] << 18) | (v[1] << 12) | (v[2] << 6) | v[3];
        // Bits under the padding must be zero, or two texts would decode to the same bytes.
        if ((pad == 1 && (n & 0xFF)) || (pad == 2 && (n & 0xFFFF))) return std::nullopt;
        out.push_back(static_cast<std::uint8_t>(n >> 16));
        if (pad < 2) out.push_back(static_cast<std::uint8_t>(n >> 8));
        if (pad < 1) out.push_back(static_cast<std::uint8_t>(n));
    }
    return out;
}

}  // namespace kestrune
