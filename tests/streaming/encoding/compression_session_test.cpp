/*
 * Checks how an encoder session is set up, how its bit rate is applied and how a compressed sample
 * becomes an EncodedFrame. The fake encoder writes each call into its log as text, so the tests
 * compare whole lists and pin the order as well as the values. Refusals are set on the fake before
 * makeSession runs, and LogCapture shows what was logged meanwhile. The extraction tests use no
 * encoder: they build samples by hand and run through a table of cases.
 */
#include "streaming/encoding/compression_session.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <mutex>

#include "base/logger.hpp"
#include "fakes/fake_video_encoder.hpp"
#include "streaming/encoding/encoded_frame.hpp"

namespace kestrune {
namespace {

using ::testing::ElementsAre;
using testing::FakeVideoEncoder;

// Collects log lines for as long as it lives. The sink holds a pointer to this object, so the
// destructor must replace it before lines and mutex_ go. The lock covers writers only: read lines
// once logging is over.
class LogCapture {
  public:
    LogCapture() {
        setLogSink([this](const LogRecord& r) {
            std::lock_guard lock(mutex_);
            lines.push_back(std::string(r.category) + ": " + std::string(r.message));
        });
    }
    ~LogCapture() { setLogSink({}); }
    std::vector<std::string> lines;

  private:
    std::mutex mutex_;
};

TEST(MakeSessionTest, SetsTheRealTimePropertiesInOrder) {
    LogCapture log;
    FakeVideoEncoder encoder;
    // The limit is in bytes: 4,000,000 bits x 1.5 / 8 = 750,000 for each 1 second.
    auto session = makeSession(encoder, 1920, 1080, 60, 4'000'000);
    ASSERT_NE(session, nullptr);
    EXPECT_THAT(
        encoder.log->calls,
        ElementsAre("create 1920x1080 lowLatency", "realTime true", "allowFrameReordering false",
                    "profileLevel constrainedHigh", "expectedFrameRate 60", "maxKeyFrameIntervalDuration 5",
                    "averageBitRate 4000000", "dataRateLimits 750000.000000 1.000000", "prepare"));
    EXPECT_THAT(log.lines, ElementsAre("stream: Encoder 1920\u00d71080 @60 fps, low latency: true"));
}

TEST(MakeSessionTest, FallsBackWhereTheEncoderRefuses) {
    LogCapture log;
    FakeVideoEncoder encoder;
    encoder.refuseLowLatency = true;
    encoder.refuseHigh = true;
    // Each refusal costs one extra call in the list: create is repeated without low latency, and
    // the profile goes from constrainedHigh to main. The log line then has to report low latency
    // as false.
    ASSERT_NE(makeSession(encoder, 1280, 720, 240, 2'000'000), nullptr);
    EXPECT_THAT(encoder.log->calls,
                ElementsAre("create 1280x720 lowLatency", "create 1280x720", "realTime true",
                            "allowFrameReordering false", "profileLevel constrainedHigh", "profileLevel main",
                            "expectedFrameRate 240", "maxKeyFrameIntervalDuration 5",
                            "averageBitRate 2000000", "dataRateLimits 375000.000000 1.000000", "prepare"));
    EXPECT_THAT(log.lines, ElementsAre("stream: Encoder 1280\u00d7720 @240 fps, low latency: false"));
}

TEST(MakeSessionTest, NoSessionWithoutAWord) {
    struct Case {
        const char* name;
        bool refuseAll, refusePrepare;
        std::int64_t width;
    };
    // The last width, 2^40, has only zeros in its low 32 bits, so a plain cast would ask for a
    // width of 0.
    for (const Case& c :
         {Case{"encoder refuses both", true, false, 640}, Case{"cannot prepare", false, true, 640},
          Case{"width beyond 32 bits", false, false, std::int64_t{1} << 40}}) {
        SCOPED_TRACE(c.name);
        // Made anew for each case, so lines left by one case cannot hide in the next. A failed
        // setup must log nothing, not even the success line.
        LogCapture log;
        FakeVideoEncoder encoder;
        encoder.refuseAll = c.refuseAll;
        encoder.refusePrepare = c.refusePrepare;
        EXPECT_EQ(makeSession(encoder, c.width, 480, 30, 2'000'000), nullptr);
        EXPECT_TRUE(log.lines.empty());
    }
}

TEST(ApplyBitRateTest, LimitsEachSecondToOneAndAHalfTimesTheAverage) {
    FakeVideoEncoder encoder;
    // Taken straight from the encoder, not from makeSession, so the list below holds only what
    // applyBitRate itself calls: 1,400,000 x 1.5 / 8 = 262,500 bytes.
    auto session = encoder.createSession(640, 480, true);
    applyBitRate(1'400'000, *session);
    EXPECT_THAT(encoder.log->calls, ElementsAre("create 640x480 lowLatency", "averageBitRate 1400000",
                                                "dataRateLimits 262500.000000 1.000000"));
}

// No value stands for sets that could not be read, which is different from a list that was read
// and is empty.
std::shared_ptr<const VideoFormatDescription> format(std::optional<std::vector<Bytes>> sets) {
    return std::make_shared<VideoFormatDescription>(VideoFormatDescription{1280, 720, std::move(sets)});
}

TEST(ExtractEncodedFrameTest, ReadsBytesKeyframeFlagAndSets) {
    const Bytes avcc{0, 0, 0, 2, 0x65, 0x88};
    const std::vector<Bytes> sets{{0x67, 0x64, 0x00, 0x1f}, {0x68, 0xee}};
    struct Case {
        const char* name;
        std::optional<Bytes> data;
        std::vector<SampleAttachments> attachments;
        std::shared_ptr<const VideoFormatDescription> description;
        bool ok, keyframe;
        std::int32_t width;
        std::optional<std::vector<Bytes>> sets;
    };
    // Only an attachment that says NotSync is true makes a frame a non-keyframe; a missing entry
    // or no attachments at all mean keyframe. Size and sets are filled in for keyframes only.
    // Unreadable sets leave the size at 0 too, while an empty list keeps 1280x720 and yields no
    // sets.
    const Case cases[] = {
        {"no data", std::nullopt, {}, format(sets), false, false, 0, std::nullopt},
        {"empty data", Bytes{}, {}, format(sets), false, false, 0, std::nullopt},
        {"not sync", avcc, {{true}}, format(sets), true, false, 0, std::nullopt},
        {"sync", avcc, {{false}}, format(sets), true, true, 1280, sets},
        {"no NotSync entry", avcc, {{std::nullopt}}, format(sets), true, true, 1280, sets},
        {"no attachments", avcc, {}, format(sets), true, true, 1280, sets},
        {"keyframe, sets unreadable", avcc, {}, format(std::nullopt), true, true, 0, std::nullopt},
        {"keyframe, no description", avcc, {}, nullptr, true, true, 0, std::nullopt},
        {"keyframe, empty set list", avcc, {}, format(std::vector<Bytes>{}), true, true, 1280, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CompressedSample sample;
        sample.data = c.data;
        sample.attachments = c.attachments;
        sample.formatDescription = c.description;
        sample.presentationTimeUs = 123;
        sample.grabTimeUs = 100;
        const auto frame = extractEncodedFrame(sample);
        ASSERT_EQ(frame.has_value(), c.ok);
        // The assertion above has already matched this against ok, so a missing frame is the
        // expected result and has no fields to compare.
        if (!frame) continue;
        EXPECT_EQ(frame->avcc, avcc);
        EXPECT_EQ(frame->isKeyframe, c.keyframe);
        EXPECT_EQ(frame->width, c.width);
        EXPECT_EQ(frame->height, c.width == 0 ? 0 : 720);
        EXPECT_EQ(frame->parameterSets, c.sets);
        EXPECT_EQ(frame->presentationTimeUs, 123);
        EXPECT_EQ(frame->grabTimeUs, 100);
    }
}

}  // namespace
}  // namespace kestrune
