#pragma once
// The phone's device name is outside text that the host stores, shows and logs.
#include <cstddef>
#include <string>
#include <string_view>

namespace kestrune {

inline constexpr std::size_t kDeviceNameLimit = 60;  // grapheme clusters

// Malformed UTF-8 becomes U+FFFD; control characters, line and paragraph breaks and the bidi
// embedding, override and isolate controls are removed; then it is cut to kDeviceNameLimit
// characters, never inside one.
std::string cleanDeviceName(std::string_view name);

}  // namespace kestrune
