#include "protocol/media_packets.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace kestrune {
namespace {

std::string hexOf(const std::optional<Bytes>& bytes) {
    return bytes ? toHex(*bytes) : "none";
}

TEST(MediaPackets, Encodings) {
    struct Case {
        const char* name;
        std::string got;
        std::string expected;
    };
    const Case cases[] = {
        {"1920x1080, no sets", hexOf(VideoFormatPacket{1920, 1080, {}}.encoded()), "000007800000043800"},
        {"negative size, two sets", hexOf(VideoFormatPacket{-1, 2, {{0x67, 0x42}, {0x68}}}.encoded()),
         "ffffffff0000000202"
         "00026742"
         "000168"},
        {"empty set", hexOf(VideoFormatPacket{0, 0, {{}}}.encoded()),
         "00000000000000000100"
         "00"},
        {"non-key empty frame", toHex(VideoFramePacket{false, {}}.encoded()), "00"},
        {"keyframe", toHex(VideoFramePacket{true, {0, 0, 0, 1, 0x65}}.encoded()), "010000000165"},
        {"48 kHz stereo", hexOf(AudioFormatPacket{48'000, 2, {}}.encoded()), "0000bb800000000200000000"},
        {"cookie", hexOf(AudioFormatPacket{44'100, 1, {0x12, 0x10}}.encoded()),
         "0000ac440000000100000002"
         "1210"},
        {"48000.5 rounds up", hexOf(AudioFormatPacket{48'000.5, 2, {}}.encoded()).substr(0, 8), "0000bb81"},
        {"44099.5 rounds up", hexOf(AudioFormatPacket{44'099.5, 2, {}}.encoded()).substr(0, 8), "0000ac44"},
        {"-0.4 rounds to 0", hexOf(AudioFormatPacket{-0.4, 2, {}}.encoded()).substr(0, 8), "00000000"},
        {"largest rate", hexOf(AudioFormatPacket{4'294'967'295.0, 2, {}}.encoded()).substr(0, 8), "ffffffff"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.expected) << c.name;
}

TEST(MediaPackets, LimitsGiveNoPayload) {
    struct Case {
        const char* name;
        VideoFormatPacket packet;
        bool encodes;
    };
    // The count has one byte and each length two, hence 255 and 65535. One oversized set voids the
    // whole packet.
    const Case video[] = {
        {"255 sets", {1, 1, std::vector<Bytes>(255, Bytes{1})}, true},
        {"256 sets", {1, 1, std::vector<Bytes>(256, Bytes{1})}, false},
        {"65535-byte set", {1, 1, {Bytes(65'535)}}, true},
        {"65536-byte set", {1, 1, {Bytes{1}, Bytes(65'536)}}, false},
    };
    for (const auto& c : video) EXPECT_EQ(c.packet.encoded().has_value(), c.encodes) << c.name;
    const double inf = std::numeric_limits<double>::infinity();
    // The range applies after rounding: -0.5 becomes -1 and 4294967295.5 becomes 2^32, so both are
    // refused.
    for (double rate : {std::nan(""), inf, -inf, -0.5, -1.0, 4'294'967'295.5, 4'294'967'296.0, 1e300}) {
        const AudioFormatPacket packet{rate, 2, {}};
        EXPECT_FALSE(packet.encoded()) << rate;
    }
}

TEST(MediaPackets, EncodedSizes) {
    const VideoFormatPacket format{640, 480, {Bytes(30), Bytes(4)}};
    // Nine bytes are the two sizes and the count; each set adds two for its length.
    EXPECT_EQ(format.encoded()->size(), 9u + 2 + 30 + 2 + 4);
    const VideoFramePacket frame{true, Bytes(1000)};
    EXPECT_EQ(frame.encoded().size(), 1001u);
}

TEST(MediaPackets, AudioFormatWithNaNNeverEquals) {
    const AudioFormatPacket nan{std::nan(""), 2, {}};
    EXPECT_FALSE(nan == nan);
    EXPECT_EQ((AudioFormatPacket{48'000, 2, {1}}), (AudioFormatPacket{48'000, 2, {1}}));
    EXPECT_NE((AudioFormatPacket{48'000, 2, {1}}), (AudioFormatPacket{48'000, 2, {2}}));
}

}  // namespace
}  // namespace kestrune
