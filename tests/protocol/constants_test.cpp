/*
 * Checks six protocol strings against literal copies of their text and length, so that a change to
 * one of them fails here.
 */
#include "protocol/constants.hpp"

#include <gtest/gtest.h>

namespace kestrune {
namespace {

TEST(ProtocolConstants, TextsAndLengths) {
    struct Case {
        std::string_view value;
        std::string_view text;
        std::size_t length;
    };
    const Case cases[] = {
        {kPairingCodePrefix, "quorvale-pairing:", 17},
        {kTLSKeyLabel, "quorvale-tls-v2", 15},
        {kTLSIdentity, "quorvale", 8},
        {kCommitLabel, "quorvale-commit", 15},
        {kCheckLabel, "quorvale-check", 14},
        {kPairingKeyInfo, "quorvale-pairing-v2", 19},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.value, c.text);
        // The length is written by hand, so it also catches an edit made to both texts.
        EXPECT_EQ(c.value.size(), c.length) << c.text;
    }
}

}  // namespace
}  // namespace kestrune
