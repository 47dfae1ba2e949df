// The frame and audio pipeline with a fake encoder, sink and clock: everything runs synchronously
// on the test's thread, standing in for the capture and audio queues.
#include "streaming/pipeline/frame_pipeline.hpp"

#include <gtest/gtest.h>

#include "fakes/fake_audio_converter.hpp"
#include "fakes/fake_video_encoder.hpp"
#include "streaming/pipeline/audio_pipeline.hpp"
#include "support/captured_log.hpp"

namespace kestrune {
namespace {

using testing::CapturedLog;
using testing::FakeCompressionSession;
using testing::FakeSessionLog;
using testing::OnePacketFactory;

const Bytes kSps{0x67, 0x64, 0x00, 0x28, 0xac};
const Bytes kPps{0x68, 0xee, 0x3c, 0x80};

struct Sent {
    WireMessage message;
    MediaTiming timing;
    std::function<void(bool)> done;
};

std::shared_ptr<const Nv12Frame> picture(std::int64_t grabTimeUs) {
    auto f = std::make_shared<Nv12Frame>(Nv12Frame::make(16, 16));
    f->grabTimeUs = grabTimeUs;
    return f;
}

// An encoder output: a keyframe with its format, or a frame marked not-sync; size bytes of data.
std::shared_ptr<const CompressedSample> output(bool keyframe, std::size_t size = 5,
                                               std::int64_t grabTimeUs = 0) {
    auto s = std::make_shared<CompressedSample>();
    s->data = Bytes(size, 0x41);
    s->grabTimeUs = grabTimeUs;
    if (keyframe) {
        s->formatDescription = std::make_shared<VideoFormatDescription>(
            VideoFormatDescription{1280, 720, std::vector<Bytes>{kSps, kPps}});
    } else {
        s->attachments = {SampleAttachments{true}};
    }
    return s;
}

class MediaPipelineTest : public ::testing::Test {
  protected:
    MediaPipelineTest() { startCapture(); }

    void startCapture(AdaptiveRate rate = AdaptiveRate::make(true, 1600 * 1000, 30, 0.0)) {
        auto s = std::make_unique<FakeCompressionSession>(sessionLog, false, false);
        session = s.get();
        pipeline.begin(
            [this](WireMessage m, MediaTiming t, std::function<void(bool)> done) {
                sent.push_back({std::move(m), t, std::move(done)});
            },
            rate, std::move(s));
    }
    void capture(std::int64_t grab, CaptureFrameStatus status = CaptureFrameStatus::complete) {
        pipeline.handleSampleBuffer(ScreenSample{status, picture(grab)});
    }
    // Completes the oldest submission.
    void encode(bool keyframe, std::size_t size = 5) {
        const std::int64_t grab = session->submissions.front().frame->grabTimeUs;
        session->complete(EncodeStatus::ok, output(keyframe, size, grab));
    }
    void failOutput() { session->complete(EncodeStatus::error, nullptr); }
    // Completes the send of the oldest video frame still waiting for it.
    void finishSend(bool ok = true) {
        for (auto& s : sent)
            if (s.message.kind == WireKind::videoFrame && s.done) {
                std::exchange(s.done, nullptr)(ok);
                return;
            }
        FAIL() << "no video frame waits for its send";
    }
    std::vector<WireKind> kinds() const {
        std::vector<WireKind> out;
        for (const auto& s : sent) out.push_back(s.message.kind);
        return out;
    }
    bool lastFrameIsKeyframe() const { return sent.back().message.payload.at(0) == 1; }

    VideoPipelineState state;
    double clock = 0.5;
    std::vector<Sent> sent;
    std::shared_ptr<FakeSessionLog> sessionLog = std::make_shared<FakeSessionLog>();
    FakeCompressionSession* session = nullptr;
    FramePipeline pipeline{
        state,
        {[this](std::int64_t g) {
             return [this, g](EncodeStatus status, std::shared_ptr<const CompressedSample> s) {
                 pipeline.deliverEncodedFrame(g, FramePipeline::readOutput(status, s));
             };
         },
         [this](std::int64_t g, double t) { return [this, g, t](bool) { pipeline.handleFrameSent(g, t); }; },
         [this] { return clock; }, [] { return std::int64_t{777}; }}};
};

TEST_F(MediaPipelineTest, OnlyTheNewestPictureWaitsWhileTwoFramesAreInFlight) {
    capture(1);
    encode(true);
    capture(2);
    ASSERT_EQ(state.framesInFlight, 2);
    capture(3);
    capture(4);
    capture(5);
    EXPECT_EQ(state.stats.captured, 5);
    EXPECT_EQ(state.rate.skipped, 3);
    EXPECT_EQ(session->submissions.size(), 1u);  // only the second picture is inside the encoder

    finishSend();  // the first frame's send frees a slot: the newest picture goes in, not 3 or 4
    ASSERT_EQ(session->submissions.size(), 2u);
    EXPECT_EQ(session->submissions.back().frame->grabTimeUs, 5);
    EXPECT_EQ(state.framesInFlight, 2);
    EXPECT_FALSE(state.hasPendingFrame);

    // A picture that is not complete neither replaces the latest one nor counts.
    capture(6, CaptureFrameStatus::idle);
    EXPECT_EQ(state.latestFrame->grabTimeUs, 5);
    EXPECT_EQ(state.stats.captured, 5);
    EXPECT_FALSE(state.hasPendingFrame);
}

TEST_F(MediaPipelineTest, EveryKeyframeIsPrecededByItsFormatAndCarriesItsGrabTime) {
    capture(1000);
    ASSERT_EQ(session->submissions.size(), 1u);
    EXPECT_TRUE(session->submissions.front().forceKeyFrame);  // the first frame of a capture
    EXPECT_EQ(session->submissions.front().presentationTimeUs, 777);
    encode(true);
    ASSERT_EQ(kinds(), (std::vector<WireKind>{WireKind::videoFormat, WireKind::videoFrame}));
    EXPECT_EQ(sent[0].message.payload, (VideoFormatPacket{1280, 720, {kSps, kPps}}.encoded()));
    EXPECT_TRUE(lastFrameIsKeyframe());
    EXPECT_EQ(sent[1].timing.grabTimeUs, 1000);
    EXPECT_EQ(sent[0].timing.grabTimeUs, 0);
    finishSend();

    capture(2000);
    EXPECT_FALSE(session->submissions.front().forceKeyFrame);
    encode(false);
    capture(3000);
    encode(true);  // the encoder's own keyframe, same format: the format goes again
    EXPECT_EQ(kinds(),
              (std::vector<WireKind>{WireKind::videoFormat, WireKind::videoFrame, WireKind::videoFrame,
                                     WireKind::videoFormat, WireKind::videoFrame}));
    EXPECT_EQ(sent[3].message.payload, sent[0].message.payload);
    EXPECT_EQ(sent[2].timing.grabTimeUs, 2000);

    // A keyframe whose sets cannot be read still goes, without a format.
    finishSend();
    finishSend();
    capture(4000);
    auto noSets = std::make_shared<CompressedSample>(*output(true));
    noSets->formatDescription =
        std::make_shared<VideoFormatDescription>(VideoFormatDescription{1280, 720, std::nullopt});
    session->complete(EncodeStatus::ok, noSets);
    EXPECT_EQ(kinds().back(), WireKind::videoFrame);
    EXPECT_EQ(kinds().size(), 6u);
    EXPECT_TRUE(lastFrameIsKeyframe());
}

TEST_F(MediaPipelineTest, AKeyframeRequestUsesTheWaitingPictureOrMarksTheNextOne) {
    // Nothing captured yet: only the flag.
    state.needsKeyframe = false;
    pipeline.forceKeyframe();
    EXPECT_TRUE(state.needsKeyframe);
    EXPECT_TRUE(session->submissions.empty());
    capture(1);
    EXPECT_TRUE(session->submissions.back().forceKeyFrame);
    encode(true);

    // With a free slot the latest picture goes again at once, as a keyframe.
    finishSend();
    pipeline.forceKeyframe();
    ASSERT_EQ(session->submissions.size(), 1u);
    EXPECT_TRUE(session->submissions.back().forceKeyFrame);
    EXPECT_EQ(session->submissions.back().frame->grabTimeUs, 1);

    // Both slots held: the waiting picture goes as a keyframe when one frees.
    capture(2);
    capture(3);
    ASSERT_TRUE(state.hasPendingFrame);
    pipeline.forceKeyframe();
    EXPECT_EQ(session->submissions.size(), 2u);
    encode(true);
    finishSend();
    ASSERT_EQ(session->submissions.size(), 2u);
    EXPECT_EQ(session->submissions.back().frame->grabTimeUs, 3);
    EXPECT_TRUE(session->submissions.back().forceKeyFrame);
}

TEST_F(MediaPipelineTest, SendCompletionsFreeSlotsAndTimeTheSends) {
    capture(1);
    encode(true);
    clock = 0.62;       // exactly 0.12 s after the hand-over at 0.5
    finishSend(false);  // a failed send counts like a good one
    EXPECT_EQ(state.framesInFlight, 0);
    EXPECT_EQ(state.stats.sent, 1);
    EXPECT_EQ(state.rate.sent, 1);
    EXPECT_EQ(state.rate.slowSends, 0);

    clock = 0.5;
    capture(2);
    encode(false);
    clock = 0.65;
    finishSend();
    EXPECT_EQ(state.rate.slowSends, 1);
    EXPECT_EQ(state.framesInFlight, 0);

    // One second into the window, one send in two slow: the rate steps down and the session hears of it.
    sessionLog->calls.clear();
    clock = 1.0;
    capture(3);
    encode(false);
    clock = 1.2;
    finishSend();
    EXPECT_EQ(state.rate.bitRate, 1'750'000);
    EXPECT_EQ(sessionLog->calls.front(), "averageBitRate 1750000");
    EXPECT_EQ(state.rate.sent, 0);  // a new window
}

TEST_F(MediaPipelineTest, SubmissionErrorsAndFailedOutputsFreeTheirSlotsAndAskForAKeyframe) {
    session->refuseFrames = true;
    capture(1);
    EXPECT_EQ(state.framesInFlight, 0);
    EXPECT_TRUE(state.needsKeyframe);
    EXPECT_FALSE(state.hasPendingFrame);  // not retried until the next picture
    session->refuseFrames = false;

    capture(2);
    failOutput();  // encoded again at once, as a keyframe
    EXPECT_EQ(state.stats.failed, 1);
    ASSERT_EQ(session->submissions.size(), 1u);
    EXPECT_TRUE(session->submissions.back().forceKeyFrame);
    EXPECT_EQ(state.framesInFlight, 1);
    encode(true);
    EXPECT_EQ(kinds(), (std::vector<WireKind>{WireKind::videoFormat, WireKind::videoFrame}));
}

TEST_F(MediaPipelineTest, AnEncoderThatFailsEverythingIsRetriedOnlyAFewTimesInARow) {
    capture(1);
    int submitted = 0;
    while (!session->submissions.empty() && submitted < 100) {
        failOutput();
        ++submitted;
    }
    EXPECT_EQ(submitted, 1 + FramePipeline::kImmediateRetries);
    EXPECT_EQ(state.framesInFlight, 0);
    EXPECT_TRUE(state.needsKeyframe);

    capture(2);  // the next picture gets one try, not another burst
    ASSERT_EQ(session->submissions.size(), 1u);
    failOutput();
    EXPECT_TRUE(session->submissions.empty());

    // A picture that came while a failing frame was inside still goes in.
    capture(3);
    capture(4);
    capture(5);  // both slots held: waits
    failOutput();
    ASSERT_EQ(session->submissions.size(), 2u);
    EXPECT_EQ(session->submissions.back().frame->grabTimeUs, 5);
    EXPECT_TRUE(session->submissions.back().forceKeyFrame);

    encode(true);  // a good output ends the run of failures
    finishSend();
    encode(true);
    finishSend();
    capture(6);
    failOutput();
    EXPECT_EQ(session->submissions.size(), 1u);  // retried at once again
    EXPECT_EQ(state.stats.failed, 1 + FramePipeline::kImmediateRetries + 3);
}

TEST_F(MediaPipelineTest, OutputsAndCompletionsOfAnEarlierCaptureAreDropped) {
    capture(1);
    encode(true);
    capture(2);
    auto staleOutput = std::move(session->submissions.front().handler);
    auto staleSend = std::exchange(sent.back().done, nullptr);
    pipeline.end();
    sent.clear();
    startCapture();
    capture(3);
    ASSERT_EQ(state.framesInFlight, 1);

    staleOutput(EncodeStatus::ok, output(true));
    staleSend(true);
    EXPECT_TRUE(sent.empty());
    EXPECT_EQ(state.framesInFlight, 1);
    EXPECT_EQ(state.stats.sent, 0);
    EXPECT_TRUE(session->submissions.back().forceKeyFrame);

    // After the end and before a start nothing reaches a sink.
    pipeline.end();
    capture(4);
    EXPECT_FALSE(state.session);
    EXPECT_TRUE(sent.empty());
}

TEST_F(MediaPipelineTest, StatisticsAreLoggedOnceFiveSecondsHavePassed) {
    CapturedLog log;
    state.stats.since = 0.5;
    state.rate.bitRate = 2'500'000;
    capture(1);
    encode(true, 625'000);
    finishSend();
    capture(2);
    clock = 5.4;
    encode(false, 625'000);  // 4.9 s: not yet
    finishSend();
    EXPECT_TRUE(log.lines().empty());

    clock = 5.5;
    capture(3);
    encode(false, 10);  // due: the line covers the two frames before this one
    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].category, "stream");
    EXPECT_EQ(lines[0].level, LogLevel::info);
    EXPECT_EQ(lines[0].message,
              "Stream: captured 3, encoded 2, sent 2, failed 0, 2000 kbit/s, target 2500 kbit/s");
    EXPECT_EQ(state.stats.since, 5.5);
    EXPECT_EQ(state.stats.captured, 0);
    EXPECT_EQ(state.stats.encoded, 1);
    EXPECT_EQ(state.stats.bytes, 10);
}

TEST_F(MediaPipelineTest, AudioSendsItsFormatBeforeTheFirstPacketsOfEachStart) {
    auto factory = std::make_shared<OnePacketFactory>();
    std::vector<WireMessage> audioSent;
    AudioPipelineState audio;
    auto start = [&] {
        audio.audioEncoder = AudioEncoder::create(64'000, factory);
        audio.sentAudioFormat.reset();
        audio.audioSink = [&](WireMessage m, MediaTiming, std::function<void(bool)>) {
            audioSent.push_back(std::move(m));
        };
    };
    AudioSample sample;
    sample.format = PcmFormat{};
    sample.frameCount = 480;
    sample.data.assign(480 * 8, 0);

    handleAudioSample(audio, sample);  // no encoder or sink yet: dropped
    EXPECT_TRUE(audioSent.empty());
    start();
    handleAudioSample(audio, sample);
    handleAudioSample(audio, sample);
    const Bytes format = *AudioFormatPacket{48'000, 2, Bytes{0x11, 0x90}}.encoded();
    ASSERT_EQ(audioSent.size(), 3u);
    EXPECT_EQ(audioSent[0], (WireMessage{WireKind::audioFormat, format}));
    EXPECT_EQ(audioSent[1], (WireMessage{WireKind::audioPacket, Bytes{1, 2}}));
    EXPECT_EQ(audioSent[2], (WireMessage{WireKind::audioPacket, Bytes{2, 2}}));

    audio.audioEncoder.reset();  // stopped
    handleAudioSample(audio, sample);
    EXPECT_EQ(audioSent.size(), 3u);
    start();
    handleAudioSample(audio, sample);
    ASSERT_EQ(audioSent.size(), 5u);
    EXPECT_EQ(audioSent[3], (WireMessage{WireKind::audioFormat, format}));
    EXPECT_EQ(audioSent[4].kind, WireKind::audioPacket);
}

}  // namespace
}  // namespace kestrune
