/*
 * Feeds zeroed PCM to AudioEncoder through a fake converter factory and checks the packets, the
 * format and the converter calls that result. The fixture shares the factory with the encoder, so
 * a test can set a refusal or an error status between calls and read the record in factory->shared
 * afterwards. The order of encode calls matters, because input short of a packet waits for the
 * next sample. The pcmBuffer tests at the end need no encoder.
 */
#include "streaming/encoding/audio_encoder.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>

#include "fakes/fake_packet_converter.hpp"

namespace kestrune {
namespace {

using testing::FakeConverter;
using testing::FakeFactory;

constexpr PcmFormat kStereoFloat{48'000, 2, PcmSampleType::float32, true};
constexpr PcmFormat kMono16{44'100, 1, PcmSampleType::int16, true};

// The data holds exactly the counted frames, so a test spoils a sample by changing one field
// afterwards. 480 stereo float frames take 480 x 2 x 4 = 3,840 bytes.
AudioSample sample(std::int64_t frames, PcmFormat format = kStereoFloat) {
    AudioSample s;
    s.format = format;
    s.frameCount = frames;
    s.data.assign(static_cast<std::size_t>(frames) * format.channels * format.bytesPerSample(), 0);
    return s;
}

struct AudioEncoderTest : ::testing::Test {
    // Must stay above encoder: members are initialised in order, and create is given this pointer.
    std::shared_ptr<FakeFactory> factory = std::make_shared<FakeFactory>();
    std::unique_ptr<AudioEncoder> encoder = AudioEncoder::create(64'000, factory);
};

TEST_F(AudioEncoderTest, AsksForAacLcAt48kHzStereo) {
    ASSERT_NE(encoder, nullptr);
    EXPECT_EQ(factory->seen, (AudioStreamDescription{48'000.0, kAudioFormatMPEG4AAC, 0, 0, 1'024, 0, 2, 0}));
    factory->refuseFormat = true;
    EXPECT_EQ(AudioEncoder::create(64'000, factory), nullptr);
    EXPECT_EQ(AudioEncoder::create(64'000, nullptr), nullptr);
}

TEST_F(AudioEncoderTest, FormatAppearsWithTheFirstPackets) {
    EXPECT_TRUE(encoder->encode(sample(480)).empty());
    EXPECT_FALSE(encoder->format().has_value());
    EXPECT_TRUE(encoder->encode(sample(480)).empty());
    // 960 frames were short of the 1,024 in a packet; 1,440 give one and leave 416 waiting.
    const auto packets = encoder->encode(sample(480));
    ASSERT_EQ(packets.size(), 1u);
    EXPECT_EQ(packets[0], (Bytes{1, 480 >> 8}));
    ASSERT_TRUE(encoder->format().has_value());
    EXPECT_EQ(*encoder->format(), (AudioFormatPacket{48'000.0, 2, Bytes{0x11, 0x90}}));
    EXPECT_THAT(factory->shared->bitRates, ::testing::ElementsAre(64'000));
}

TEST_F(AudioEncoderTest, FullPassesRunAgainUntilOneComesBackShort) {
    // 20 packets' worth in one buffer: passes of 8, 8, then 4 that ran dry.
    const auto packets = encoder->encode(sample(20 * 1'024));
    EXPECT_EQ(packets.size(), 20u);
    // The first byte numbers the packets from 1, so a packet lost, repeated or swapped between
    // passes shows here.
    for (std::size_t i = 0; i < packets.size(); ++i) EXPECT_EQ(packets[i][0], i + 1);
    EXPECT_THAT(factory->shared->packetsPerPass, ::testing::ElementsAre(8, 8, 4));
}

TEST_F(AudioEncoderTest, ExactlyFullPassIsFollowedByAnEmptyOne) {
    // A pass that returns all 8 packets does not tell whether input is left, so it takes an empty
    // second pass to end the call.
    EXPECT_EQ(encoder->encode(sample(8 * 1'024)).size(), 8u);
    EXPECT_THAT(factory->shared->packetsPerPass, ::testing::ElementsAre(8, 0));
}

TEST_F(AudioEncoderTest, OtherStatusEndsTheCallWithWhatWasGathered) {
    factory->endWithError = true;
    EXPECT_EQ(encoder->encode(sample(3 * 1'024)).size(), 3u);
    EXPECT_THAT(factory->shared->packetsPerPass, ::testing::ElementsAre(3));
}

TEST_F(AudioEncoderTest, FormatChangeMakesANewConverterAndClearsTheFormat) {
    encoder->encode(sample(2'048));
    ASSERT_TRUE(encoder->format().has_value());
    factory->cookie = std::nullopt;
    // 512 frames are short of a packet, so the old format would still show below if the change had
    // not cleared it. The next 600 make 1,112 and bring one packet.
    EXPECT_TRUE(encoder->encode(sample(512, kMono16)).empty());
    EXPECT_EQ(factory->shared->made, 2);
    EXPECT_FALSE(encoder->format().has_value());
    EXPECT_EQ(encoder->encode(sample(600, kMono16)).size(), 1u);
    // A missing cookie gives empty bytes, not a missing format, and the output stays 48 kHz stereo
    // for mono input at 44.1 kHz.
    EXPECT_EQ(*encoder->format(), (AudioFormatPacket{48'000.0, 2, Bytes{}}));
    EXPECT_THAT(factory->shared->bitRates, ::testing::ElementsAre(64'000, 64'000));
}

TEST_F(AudioEncoderTest, ConverterThatCannotBeMadeDropsTheSampleAndKeepsState) {
    encoder->encode(sample(1'024));
    factory->refuseInput = kMono16;
    EXPECT_TRUE(encoder->encode(sample(4'096, kMono16)).empty());
    EXPECT_EQ(factory->shared->made, 1);
    EXPECT_EQ(*encoder->format(), (AudioFormatPacket{48'000.0, 2, Bytes{0x11, 0x90}}));
    // The old converter is still there and still has its input.
    EXPECT_EQ(encoder->encode(sample(1'024)).size(), 1u);
    EXPECT_EQ(factory->shared->made, 1);
}

TEST(AudioEncoderPcmTest, BadSamplesGiveNoBuffer) {
    struct Case {
        const char* name;
        AudioSample s;
    };
    AudioSample invalid = sample(10);
    invalid.isValid = false;
    AudioSample noFormat = sample(10);
    noFormat.format.reset();
    AudioSample shortData = sample(10);
    shortData.data.pop_back();
    AudioSample huge = sample(1);
    // One more than 32 bits can count; cut to 32 bits it would read as 0.
    huge.frameCount = std::int64_t{1} << 32;
    const Case cases[] = {{"invalid", invalid},
                          {"no format", noFormat},
                          {"no samples", sample(0)},
                          {"data shorter than the count", shortData},
                          {"count beyond 32 bits", huge}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(AudioEncoder::pcmBuffer(c.s).has_value());
    }
}

TEST(AudioEncoderPcmTest, CopiesTheCountedFramesOfEachPlane) {
    AudioSample planar;
    planar.format = PcmFormat{48'000, 2, PcmSampleType::int16, false};
    planar.frameCount = 2;
    // The plane size must come from the data, 12 bytes / 2 channels = 6. Taken from the count it
    // would be 4, and the second plane would start on the 9s.
    planar.data = {1, 1, 2, 2, 9, 9, 3, 3, 4, 4, 9, 9};  // planes of 3 frames, 2 counted
    const auto buffer = AudioEncoder::pcmBuffer(planar);
    ASSERT_TRUE(buffer.has_value());
    EXPECT_EQ(buffer->frameLength, 2u);
    EXPECT_EQ(buffer->data, (Bytes{1, 1, 2, 2, 3, 3, 4, 4}));
}

}  // namespace
}  // namespace kestrune
