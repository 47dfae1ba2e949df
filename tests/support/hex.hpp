#pragma once
// Byte strings written as hex in test tables and golden vectors.
#include <gtest/gtest.h>

#include <string_view>

#include "base/bytes.hpp"

namespace kestrune::testing {

// The bytes of a hex literal; a malformed literal fails the calling test.
inline Bytes hex(std::string_view text) {
    Bytes out;
    EXPECT_TRUE(fromHex(text, out)) << "not hex: " << text;
    return out;
}

}  // namespace kestrune::testing
