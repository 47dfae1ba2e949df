// The test phone's own frame reading.
#include "phone_frames.hpp"

#include <gtest/gtest.h>

namespace kestrune::testphone {
namespace {

// A long stream read in pieces that never end on a frame boundary keeps only the unfinished frame.
TEST(PhoneFrames, CollectorHoldsOnlyTheUnfinishedFrame) {
    const Bytes frame = writeFrame(3, Bytes(1000, 0x42));
    Bytes stream;
    for (int i = 0; i < 2000; ++i) stream.insert(stream.end(), frame.begin(), frame.end());
    FrameCollector collector;
    std::size_t frames = 0;
    std::size_t mostHeld = 0;
    for (std::size_t at = 0; at < stream.size(); at += 1500) {
        ASSERT_TRUE(
            collector.append(ByteView(stream).subspan(at, std::min<std::size_t>(1500, stream.size() - at))));
        mostHeld = std::max(mostHeld, collector.heldBytes());
        while (auto f = collector.next()) {
            EXPECT_EQ(f->kind, 3u);
            EXPECT_EQ(f->payload.size(), 1000u);
            ++frames;
        }
    }
    EXPECT_EQ(frames, 2000u);
    EXPECT_EQ(collector.pendingBytes(), 0u);
    EXPECT_LT(mostHeld, 2 * frame.size() + 1500);
}

}  // namespace
}  // namespace kestrune::testphone
