/*
 * Watches the heap blocks that the secure containers give back, and checks that they held the
 * secret before and only zeros after the wipe.
 */
#include "base/secure_bytes.hpp"

#include <gtest/gtest.h>

#include "base/utf16.hpp"
#include "support/wiped_blocks.hpp"

using namespace kestrune;
using kestrune::testing::WipedBlocks;

TEST(SecureBytes, EveryBlockIsZeroWhenItGoesBackToTheHeap) {
    WipedBlocks blocks;
    {
        // The inner scope ends before the checks, so the final blocks are counted along with those
        // given up while growing.
        SecureBytes key(32, 0xa5);
        SecureBytes copy = key;
        for (int i = 0; i < 100; ++i) key.push_back(0x5a);  // reallocations give older blocks back
        SecureText text(200, 's');
        text += text;
    }
    EXPECT_GE(blocks.count(), 4u);
    // Without this, the zero check could pass on blocks that never carried the key.
    EXPECT_TRUE(blocks.held(std::string(32, '\xa5')));
    EXPECT_TRUE(blocks.allZeroAfterWipe());
}

// The typing path turns the unlock password into code points.
TEST(SecureBytes, CodePointsOfTypedTextGoThroughTheWipe) {
    WipedBlocks blocks;
    { const CodePoints points = codePoints(u"p\u00e4ss"); }
    const char32_t want[] = {U'p', U'\u00e4', U's', U's'};
    EXPECT_TRUE(blocks.held(want, sizeof want));
    EXPECT_TRUE(blocks.allZeroAfterWipe());
}
