#include "protocol/wire_framer.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "protocol/wire_message.hpp"
#include "support/hex.hpp"

namespace kestrune {
namespace {

using testing::hex;

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

struct ChunkCase {
    std::string name;
    Bytes stream;
    std::vector<std::size_t> chunks;   // sizes of successive feeds; the rest goes in a last feed
    std::vector<std::size_t> perFeed;  // frames expected from each feed
    std::vector<RawFrame> frames;      // all frames, in order
    int error = 0;                     // error of the last feed, 0 for none
};

std::vector<ChunkCase> chunkCases() {
    const Bytes bigPayload(kMaxFramePayload, 0xAB);
    return {
        {"header split 3 + 5, then payload",
         encodeFrame(1, bytesOf("{}")),
         {3, 5},
         {0, 0, 1},
         {{1, bytesOf("{}")}}},
        {"two frames in one read",
         concat({encodeFrame(1, bytesOf("ab")), encodeFrame(5, bytesOf("xyz"))}),
         {},
         {2},
         {{1, bytesOf("ab")}, {5, bytesOf("xyz")}}},
        {"zero length", encodeFrame(3, {}), {}, {1}, {{3, {}}}},
        {"payload in pieces", encodeFrame(2, bytesOf("hello")), {9, 2}, {0, 0, 1}, {{2, bytesOf("hello")}}},
        {"frame and a partial header",
         concat({encodeFrame(4, bytesOf("a")), hex("000000")}),
         {},
         {1},
         {{4, bytesOf("a")}}},
        {"kinds 0 and 6 pass",
         concat({encodeFrame(0, bytesOf("z")), encodeFrame(6, {})}),
         {},
         {2},
         {{0, bytesOf("z")}, {6, {}}}},
        {"exactly the limit", encodeFrame(5, bigPayload), {8}, {0, 1}, {{5, bigPayload}}},
        {"one above the limit",
         concat({hex("0000000102000001"), encodeFrame(1, bytesOf("{}"))}),
         {},
         {0},
         {},
         EMSGSIZE},
        {"good frame, then too long",
         concat({encodeFrame(1, bytesOf("{}")), hex("00000001ffffffff")}),
         {10},
         {1, 0},
         {{1, bytesOf("{}")}},
         EMSGSIZE},
        // In one read: the whole frames ahead of the bad header come out, nothing after it; the error
        // follows on the next feed.
        {"good frames and too long in one read",
         concat({encodeFrame(1, bytesOf("{}")), encodeFrame(5, bytesOf("a")), hex("00000001ffffffff"),
                 encodeFrame(1, bytesOf("{}"))}),
         {37},
         {2, 0},
         {{1, bytesOf("{}")}, {5, bytesOf("a")}},
         EMSGSIZE},
    };
}

TEST(WireFramer, Chunkings) {
    for (const auto& c : chunkCases()) {
        SCOPED_TRACE(c.name);
        WireFramer framer;
        std::vector<RawFrame> got;
        std::size_t offset = 0;
        std::vector<std::size_t> sizes = c.chunks;
        sizes.push_back(c.stream.size() - std::min(c.stream.size(), [&] {
                            std::size_t sum = 0;
                            for (auto s : c.chunks) sum += s;
                            return sum;
                        }()));
        ASSERT_EQ(sizes.size(), c.perFeed.size());
        for (std::size_t i = 0; i < sizes.size(); ++i) {
            auto result = framer.feed(ByteView(c.stream).subspan(offset, sizes[i]));
            offset += sizes[i];
            const bool last = i + 1 == sizes.size();
            if (last && c.error != 0) {
                ASSERT_FALSE(result);
                EXPECT_EQ(result.error(), c.error);
                EXPECT_TRUE(framer.failed());
                break;
            }
            ASSERT_TRUE(result) << "feed " << i;
            EXPECT_EQ(result->size(), c.perFeed[i]) << "feed " << i;
            got.insert(got.end(), result->begin(), result->end());
        }
        EXPECT_EQ(got, c.frames);
    }
}

TEST(WireFramer, StaysFailedAndHoldsNothing) {
    const struct {
        const char* name;
        Bytes stream;
        std::size_t delivered;  // frames returned by the feed that saw the bad header
    } cases[] = {
        {"bad header alone", hex("0000000102000001"), 0},
        {"after a good frame",
         concat({encodeFrame(1, bytesOf("{}")), hex("0000000102000001"
                                                    "7b7d")}),
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WireFramer framer;
        auto first = framer.feed(c.stream);
        EXPECT_EQ(first ? first->size() : 0u, c.delivered);
        EXPECT_EQ(static_cast<bool>(first), c.delivered > 0);
        EXPECT_TRUE(framer.failed());
        EXPECT_EQ(framer.buffered(), 0u);
        for (const Bytes& more : {Bytes{}, encodeFrame(1, bytesOf("{}"))}) {
            auto again = framer.feed(more);
            ASSERT_FALSE(again);
            EXPECT_EQ(again.error(), EMSGSIZE);
        }
    }
}

TEST(WireFramer, HoldsOnlyWhatArrived) {
    WireFramer framer;
    auto result =
        framer.feed(hex("0000000102000000"
                        "41"));
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->empty());
    EXPECT_EQ(framer.buffered(), 9u);
}

TEST(WireFramer, GivesBackItsBufferAfterALargeFrame) {
    // A 32 MiB frame arrives in TLS-record pieces, with the start of a small frame behind it; then
    // small frames. Once the large one is taken the buffer falls back to its usual size and stays there.
    const Bytes large = encodeFrame(1, Bytes(kMaxFramePayload, 0x41));
    const Bytes small = encodeFrame(1, bytesOf(R"({"keysHeld":{}})"));
    Bytes stream = concat({large, small});
    WireFramer framer;
    std::size_t delivered = 0;
    const std::size_t piece = 16 * 1024 + 5;
    for (std::size_t at = 0; at < stream.size(); at += piece) {
        auto frames = framer.feed(ByteView(stream).subspan(at, std::min(piece, stream.size() - at)));
        ASSERT_TRUE(frames);
        for (const auto& f : *frames) {
            if (delivered++ == 0) {
                EXPECT_EQ(f.payload.size(), kMaxFramePayload);
            }
        }
    }
    EXPECT_EQ(delivered, 2u);
    EXPECT_LE(framer.capacity(), WireFramer::kKeptCapacity);
    for (int i = 0; i < 1000; ++i) {
        auto frames = framer.feed(small);
        ASSERT_TRUE(frames);
        ASSERT_EQ(frames->size(), 1u);
    }
    EXPECT_LE(framer.capacity(), WireFramer::kKeptCapacity);
    EXPECT_EQ(framer.buffered(), 0u);
}

TEST(WireFramer, GoldenBytes) {
    EXPECT_EQ(toHex(encodeFrame(rawValue(WireKind::control), bytesOf("{}"))), "00000001000000027b7d");
    EXPECT_EQ(toHex(frameHeader(0, 0)), "0000000000000000");
    // Different bytes in each position show both the byte order and that kind comes before length;
    // the header is built without checking that the kind is known.
    EXPECT_EQ(toHex(frameHeader(0xDEADBEEF, 0x01020304)), "deadbeef01020304");
}

TEST(WireKind, FromRaw) {
    // 0 and 6 are the neighbours of the known range 1 to 5.
    EXPECT_FALSE(wireKindFromRaw(0));
    EXPECT_EQ(wireKindFromRaw(1), WireKind::control);
    EXPECT_EQ(wireKindFromRaw(2), WireKind::videoFormat);
    EXPECT_EQ(wireKindFromRaw(3), WireKind::videoFrame);
    EXPECT_EQ(wireKindFromRaw(4), WireKind::audioFormat);
    EXPECT_EQ(wireKindFromRaw(5), WireKind::audioPacket);
    EXPECT_FALSE(wireKindFromRaw(6));
    EXPECT_FALSE(wireKindFromRaw(0xFFFFFFFF));
    EXPECT_EQ(wireMessage({4, {1, 2}}), (WireMessage{WireKind::audioFormat, {1, 2}}));
    EXPECT_FALSE(wireMessage({0, {1}}));
    EXPECT_FALSE(wireMessage({6, {}}));
}

}  // namespace
}  // namespace kestrune
