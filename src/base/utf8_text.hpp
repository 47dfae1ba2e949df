#pragma once
// Text from outside (other processes, the network) made safe to show and to encode as JSON.
#include <cstddef>
#include <string>
#include <string_view>

namespace kestrune {

// Valid UTF-8 of at most maxBytes: each malformed sequence becomes U+FFFD, and the text is cut on a
// character boundary.
std::string cleanUtf8(std::string_view text, std::size_t maxBytes);

// Whether text is well-formed UTF-8 (no overlong forms, no surrogates).
bool isUtf8(std::string_view text);

// As cleanUtf8, and without control characters (C0, DEL, C1).
std::string cleanDisplayText(std::string_view text, std::size_t maxBytes);

}  // namespace kestrune
