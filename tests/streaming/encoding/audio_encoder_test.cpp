#include "streaming/encoding/audio_encoder.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>

namespace kestrune {
namespace {

// Makes one 2-byte "packet" (counter, buffer frames) for every 1,024 frames it has taken in.
class FakeConverter final : public AudioConverter {
  public:
    struct Shared {
        std::vector<std::int64_t> bitRates;
        std::vector<std::size_t> packetsPerPass;
        int made = 0;
    };
    FakeConverter(std::shared_ptr<Shared> shared, std::optional<Bytes> cookie, bool endWithError)
        : shared_(std::move(shared)), cookie_(std::move(cookie)), endWithError_(endWithError) {}

    void setBitRate(std::int64_t b) override { shared_->bitRates.push_back(b); }
    std::size_t maximumOutputPacketSize() const override { return 100; }
    std::optional<Bytes> magicCookie() const override { return cookie_; }
    ConverterOutputStatus convert(CompressedAudioBuffer& out, const ConverterInputBlock& input) override {
        EXPECT_EQ(out.packetCapacity, 8u);
        EXPECT_EQ(out.maximumPacketSize, 1'536u);
        for (;;) {
            while (buffered_ >= 1'024 && out.packets.size() < out.packetCapacity) {
                buffered_ -= 1'024;
                out.packets.push_back({out.data.size(), 2});
                out.data.push_back(static_cast<std::uint8_t>(++count_));
                out.data.push_back(static_cast<std::uint8_t>(lastFrames_ >> 8));
            }
            if (out.packets.size() == out.packetCapacity) break;
            ConverterInputStatus status;
            auto buffer = input(status);
            if (status != ConverterInputStatus::haveData) {
                shared_->packetsPerPass.push_back(out.packets.size());
                return endWithError_ ? ConverterOutputStatus::error : ConverterOutputStatus::inputRanDry;
            }
            lastFrames_ = buffer->frameLength;
            buffered_ += buffer->frameLength;
        }
        shared_->packetsPerPass.push_back(out.packets.size());
        return ConverterOutputStatus::haveData;
    }

  private:
    std::shared_ptr<Shared> shared_;
    std::optional<Bytes> cookie_;
    bool endWithError_;
    std::uint32_t buffered_ = 0;
    std::uint32_t lastFrames_ = 0;
    int count_ = 0;
};

class FakeFactory final : public AudioConverterFactory {
  public:
    bool canMakeFormat(const AudioStreamDescription& d) const override {
        seen = d;
        return !refuseFormat;
    }
    std::unique_ptr<AudioConverter> makeConverter(const PcmFormat& input,
                                                  const AudioStreamDescription&) override {
        if (refuseInput && input == *refuseInput) return nullptr;
        ++shared->made;
        return std::make_unique<FakeConverter>(shared, cookie, endWithError);
    }
    std::shared_ptr<FakeConverter::Shared> shared = std::make_shared<FakeConverter::Shared>();
    std::optional<Bytes> cookie = Bytes{0x11, 0x90};
    std::optional<PcmFormat> refuseInput;
    bool refuseFormat = false;
    bool endWithError = false;
    mutable AudioStreamDescription seen;
};

constexpr PcmFormat kStereoFloat{48'000, 2, PcmSampleType::float32, true};
constexpr PcmFormat kMono16{44'100, 1, PcmSampleType::int16, true};

AudioSample sample(std::int64_t frames, PcmFormat format = kStereoFloat) {
    AudioSample s;
    s.format = format;
    s.frameCount = frames;
    s.data.assign(static_cast<std::size_t>(frames) * format.channels * format.bytesPerSample(), 0);
    return s;
}

struct AudioEncoderTest : ::testing::Test {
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
    for (std::size_t i = 0; i < packets.size(); ++i) EXPECT_EQ(packets[i][0], i + 1);
    EXPECT_THAT(factory->shared->packetsPerPass, ::testing::ElementsAre(8, 8, 4));
}

TEST_F(AudioEncoderTest, ExactlyFullPassIsFollowedByAnEmptyOne) {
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
    EXPECT_TRUE(encoder->encode(sample(512, kMono16)).empty());
    EXPECT_EQ(factory->shared->made, 2);
    EXPECT_FALSE(encoder->format().has_value());
    EXPECT_EQ(encoder->encode(sample(600, kMono16)).size(), 1u);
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
    planar.data = {1, 1, 2, 2, 9, 9, 3, 3, 4, 4, 9, 9};  // planes of 3 frames, 2 counted
    const auto buffer = AudioEncoder::pcmBuffer(planar);
    ASSERT_TRUE(buffer.has_value());
    EXPECT_EQ(buffer->frameLength, 2u);
    EXPECT_EQ(buffer->data, (Bytes{1, 1, 2, 2, 3, 3, 4, 4}));
}

}  // namespace
}  // namespace kestrune
