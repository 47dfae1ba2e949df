/*
 * Runs the base64 codec in both directions: short texts are encoded and decoded back, the 256 byte
 * values make a round trip, and a list of malformed texts has to be refused.
 */
#include <gtest/gtest.h>

#include "base/base64.hpp"

using namespace kestrune;

TEST(Base64, EncodesAndDecodesTheRfc4648Vectors) {
    const std::pair<const char*, const char*> cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
    };
    for (auto [plain, encoded] : cases) {
        EXPECT_EQ(base64Encode(bytesOf(plain)), encoded);
        auto decoded = base64Decode(encoded);
        ASSERT_TRUE(decoded) << encoded;
        EXPECT_EQ(textOf(*decoded), plain);
    }
    // 256 is 85 * 3 + 1, so the last byte stands alone in its group of three and the round trip
    // also goes through the two-character padding.
    const Bytes all = [] {
        Bytes b;
        for (int i = 0; i < 256; ++i) b.push_back(static_cast<std::uint8_t>(i));
        return b;
    }();
    EXPECT_EQ(base64Decode(base64Encode(all)), all);
}

TEST(Base64, StrictDecodingRefusesEverythingElse) {
    const char* bad[] = {
        "Zg",        // no padding
        "Zg=",       // short padding
        "Zh==",      // bits under the padding
        "Zm9=",      // bits under the padding
        "Zm 9v",     // white space
        "Zm9v\n",    // line break
        "Zm-v",      // URL alphabet
        "Zm_v",      //
        "=Zm9",      // padding first
        "Zg==Zg==",  // padding in the middle
        "Z===",      //
        "====",      //
    };
    for (const char* text : bad) EXPECT_FALSE(base64Decode(text)) << text;
}
