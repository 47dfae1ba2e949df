#pragma once
// Standard Base64 (RFC 4648 alphabet, padding, no line breaks). Decoding is strict: any other
// character, missing padding or non-zero padding bits fail.
#include <optional>
#include <string>
#include <string_view>

#include "base/bytes.hpp"

namespace kestrune {

std::string base64Encode(ByteView bytes);
std::optional<Bytes> base64Decode(std::string_view text);

}  // namespace kestrune
