// The pipeline inside ScreenStreamer: samples on the stream's queues, encoder outputs and send
// completions from other threads, keyframe requests from any thread.
#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "base/manual_executor.hpp"
#include "fakes/fake_audio_converter.hpp"
#include "fakes/fake_screen_capture.hpp"
#include "fakes/fake_video_encoder.hpp"
#include "streaming/streamer/screen_streamer.hpp"
#include "streaming/streamer/stream_requests.hpp"

namespace kestrune {
namespace {

using testing::FakeVideoEncoder;

// The sink stores done without calling it, so a video frame keeps its in-flight slot until a test
// runs the callback itself.
struct Received {
    WireMessage message;
    MediaTiming timing;
    std::function<void(bool)> done;
};

// Holds a streamer already started with video and audio over a fake capture layer and encoder.
// Work on main runs only when the test pumps it, while samples pass through the stream's real
// queues, so a test has to wait for a queue before it checks results.
class StreamerPipelineTest : public ::testing::Test {
  protected:
    StreamerPipelineTest() {
        capture->content.displays = {{10, {0, 0, 1280, 720}, 1280, 720}};
        capture->mainDisplay = 10;
        streamer = ScreenStreamer::make({main, capture, nullptr, encoder,
                                         std::make_shared<testing::OnePacketFactory>(), [] { return 10.0; }});
        auto request = testing::streamRequest(1280, 720, 30);
        request.includesAudio = true;
        streamer->enqueueControl([this, request](auto done) {
            streamer->start(request,
                            TimedMediaSink([this](WireMessage m, MediaTiming t, std::function<void(bool)> d) {
                                // The sink is called on the stream's queues while the test thread
                                // reads received through kinds(), hence the lock.
                                std::lock_guard lock(mutex);
                                received.push_back({std::move(m), t, std::move(d)});
                            }),
                            done);
        });
        // The start is only queued until main is pumped. The fakes complete inside the call unless
        // told to hold, so afterwards capture->last() is a stream with its handlers registered.
        main.runUntilIdle();
    }
    // Members are destroyed in reverse order, so received and mutex would go before streamer.
    // Dropping the streamer here, then running what it left on main, happens while the objects its
    // callbacks use still exist.
    ~StreamerPipelineTest() override {
        streamer.reset();
        main.runUntilIdle();
    }
    // An empty closure serves as a barrier: inspectVideo returns after running it on the capture
    // queue, behind the work queued there earlier.
    void settle() {
        streamer->inspectVideo([](const auto&) {});
    }
    std::vector<WireKind> kinds() {
        std::lock_guard lock(mutex);
        std::vector<WireKind> out;
        for (const auto& r : received) out.push_back(r.message.kind);
        return out;
    }
    std::int64_t framesInFlight() {
        std::int64_t n = 0;
        // Writing to the local n by reference relies on inspectVideo having run the closure before
        // it returns.
        streamer->inspectVideo([&](const auto& v) { n = v.framesInFlight; });
        return n;
    }

    ManualExecutor main;
    std::shared_ptr<testing::FakeScreenCapture> capture = std::make_shared<testing::FakeScreenCapture>();
    std::shared_ptr<FakeVideoEncoder> encoder = std::make_shared<FakeVideoEncoder>();
    std::shared_ptr<ScreenStreamer> streamer;
    std::mutex mutex;
    std::vector<Received> received;
};

TEST_F(StreamerPipelineTest, FramesGoFromCaptureToSinkWithTheirFormatAndGrabTime) {
    auto picture = std::make_shared<Nv12Frame>(Nv12Frame::make(16, 16));
    picture->grabTimeUs = 4242;
    capture->last().emitScreen(ScreenSample{CaptureFrameStatus::complete, picture});
    settle();
    ASSERT_EQ(encoder->last->submissions.size(), 1u);
    EXPECT_TRUE(encoder->last->submissions.front().forceKeyFrame);

    auto output = std::make_shared<CompressedSample>();
    output->data = Bytes{0, 0, 0, 1, 0x65};
    output->grabTimeUs = 4242;
    output->times = FrameTimes{4000, 4300, 4400, 4500, 4600};
    output->formatDescription = std::make_shared<VideoFormatDescription>(
        VideoFormatDescription{1280, 720, std::vector<Bytes>{{0x67, 1, 2, 3}, {0x68, 4}}});
    std::thread([&] { encoder->last->complete(EncodeStatus::ok, output); }).join();
    settle();
    ASSERT_EQ(kinds(), (std::vector<WireKind>{WireKind::videoFormat, WireKind::videoFrame}));
    EXPECT_EQ(received[1].timing.grabTimeUs, 4242);
    EXPECT_EQ(received[1].timing.times.damageUs, 4000) << "the stage times reach the sink";
    EXPECT_EQ(received[1].timing.times.encodedUs, 4600);
    EXPECT_EQ(framesInFlight(), 1);

    // The connection completes on its own thread; the slot frees on the capture queue.
    std::thread([done = received[1].done] { done(true); }).join();
    settle();
    EXPECT_EQ(framesInFlight(), 0);

    // A keyframe request from any thread sends the latest picture again, as a keyframe.
    std::thread([&] { streamer->requestKeyframe(); }).join();
    settle();
    ASSERT_EQ(encoder->last->submissions.size(), 1u);
    EXPECT_TRUE(encoder->last->submissions.front().forceKeyFrame);
    EXPECT_EQ(encoder->last->submissions.front().frame, picture);
}

// Delivers one 10 ms sample on the stream's audio queue and waits until the audio queue took it.
void emitAudio(ScreenStreamer& streamer, testing::FakeCaptureStream& stream) {
    // ASSERT_TRUE returns from this helper only; the calling test carries on after a failure.
    ASSERT_TRUE(stream.audioHandler);
    AudioSample sample;
    sample.format = PcmFormat{};
    sample.frameCount = 480;
    sample.data.assign(480 * 8, 0);
    stream.audioQueue->async([h = stream.audioHandler, sample] { h(sample); });
    // Same barrier as settle(), but for the audio queue.
    streamer.inspectAudio([](const auto&) {});
}

TEST_F(StreamerPipelineTest, AudioSamplesBecomeTheFormatAndPackets) {
    // Two samples give three messages, because the format goes out only ahead of the first packet.
    for (int i = 0; i < 2; ++i) emitAudio(*streamer, capture->last());
    EXPECT_EQ(kinds(),
              (std::vector<WireKind>{WireKind::audioFormat, WireKind::audioPacket, WireKind::audioPacket}));
}

TEST_F(StreamerPipelineTest, AStreamGivenUpOnFeedsNoAudioIntoTheNextCapture) {
    auto& old = *capture->streams.front();
    old.holdStop = true;  // its stop never reports back
    auto request = testing::streamRequest(1280, 720, 30);
    request.includesAudio = true;
    auto next = std::make_shared<std::vector<WireKind>>();  // touched on the audio queue only
    streamer->enqueueControl([this, request, next](auto done) {
        streamer->start(
            request, MediaSink([next](WireMessage m, std::function<void(bool)>) { next->push_back(m.kind); }),
            done);
    });
    main.runUntilIdle();
    main.advance(ScreenStreamer::kPlatformTimeout);
    ASSERT_EQ(capture->streams.size(), 2u);

    emitAudio(*streamer, old);
    emitAudio(*streamer, capture->last());
    streamer->inspectAudio([&](const auto&) {
        EXPECT_EQ(*next, (std::vector<WireKind>{WireKind::audioFormat, WireKind::audioPacket}));
    });
}

}  // namespace
}  // namespace kestrune
