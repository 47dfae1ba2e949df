#pragma once
// Whether router text is well-formed UTF-8 (no overlong forms, no surrogates).
#include <string_view>

namespace kestrune {

bool isUtf8(std::string_view text);

}  // namespace kestrune
