// The libx264 session for real: what it sends decodes on libavcodec, keyframes are where they must
// be, and the rate follows a change.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>

#include "platform/linux/x264/x264_compression_session.hpp"
#include "platform/linux/x264/x264_video_encoder.hpp"
#include "protocol/media_packets.hpp"
#include "streaming/encoding/compression_session.hpp"
#include "streaming/encoding/encoded_frame.hpp"
#include "streaming/encoding/h264_test_decoder.hpp"
#include "streaming/encoding/moving_picture.hpp"

namespace kestrune {
namespace {

using testing::paintMovingPicture;

constexpr std::int64_t kFrameUs = 33'333;  // 30 frames per second, on a made-up host clock
constexpr std::int64_t kStartUs = 1'000'000'000;

// What one callback delivered. index is the number given to Collector::handler, not the order of
// arrival, so a test can tell a late, missing or repeated answer apart.
struct Output {
    int index = 0;
    EncodeStatus status = EncodeStatus::error;
    std::optional<EncodedFrame> frame;
};

// Collects outputs, each tagged with the submission it answers.
class Collector {
  public:
    // The callback holds a pointer to this collector, so the collector must outlive every
    // submission that has not been answered yet. The sample is unpacked before the lock is taken,
    // and a null sample leaves frame empty.
    EncodeOutputHandler handler(int index) {
        return [this, index](EncodeStatus status, std::shared_ptr<const CompressedSample> sample) {
            Output out{index, status, sample ? extractEncodedFrame(*sample) : std::nullopt};
            std::lock_guard lock(mutex_);
            outputs_.push_back(std::move(out));
            changed_.notify_all();
        };
    }
    // count is the total since the collector was made, not the number of new outputs. More outputs
    // than asked for also satisfy it, and after 20 seconds without enough it returns false.
    bool waitFor(std::size_t count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(20), [&] { return outputs_.size() >= count; });
    }
    // Returns a copy made under the lock, since callbacks may still be adding to the list while
    // the caller walks it.
    std::vector<Output> outputs() {
        std::lock_guard lock(mutex_);
        return outputs_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Output> outputs_;
};

std::shared_ptr<Nv12Frame> picture(std::int32_t w, std::int32_t h, int index, int noise) {
    auto frame = std::make_shared<Nv12Frame>(Nv12Frame::make(w, h));
    paintMovingPicture(*frame, index, noise);
    frame->grabTimeUs = kStartUs + index * kFrameUs - 5'000;
    frame->times.convertedUs = frame->grabTimeUs + 2'000;
    return frame;
}

// What the phone does with a format message: read the sets back out of the packet.
std::vector<Bytes> setsFromPacket(const Bytes& packet) {
    std::vector<Bytes> sets;
    // The number of sets is in byte 8 and the first length follows it. Sets of 20 and 5 bytes put
    // at on 9, then 31, then 38.
    std::size_t at = 9;
    for (int i = 0; i < packet[8]; ++i) {
        const std::size_t length = readU16BE(packet.data() + at);
        sets.emplace_back(packet.begin() + static_cast<std::ptrdiff_t>(at + 2),
                          packet.begin() + static_cast<std::ptrdiff_t>(at + 2 + length));
        at += 2 + length;
    }
    return sets;
}

TEST(X264SessionTest, EveryFrameDecodesAndKeyframesComeWhenDue) {
    constexpr std::int32_t w = 640, h = 360;
    constexpr int kFrames = 300, kForced = 100;
    X264VideoEncoder encoder;
    auto session = makeSession(encoder, w, h, 30, 3'000'000);
    ASSERT_NE(session, nullptr);
    Collector collector;
    testing::H264TestDecoder decoder;
    bool configured = false;
    std::set<int> keyframes;
    double worstPsnr = 99;
    for (int i = 0; i < kFrames; ++i) {
        auto frame = picture(w, h, i, 0);
        ASSERT_TRUE(session->encodeFrame(frame, kStartUs + i * kFrameUs, i == kForced, collector.handler(i)));
        ASSERT_TRUE(collector.waitFor(static_cast<std::size_t>(i) + 1));
        const Output out = collector.outputs().back();
        ASSERT_EQ(out.index, i);  // in order, one for one: nothing waits for later frames
        ASSERT_EQ(out.status, EncodeStatus::ok);
        ASSERT_TRUE(out.frame.has_value());
        const EncodedFrame& f = *out.frame;
        EXPECT_EQ(f.presentationTimeUs, kStartUs + i * kFrameUs);
        EXPECT_EQ(f.grabTimeUs, frame->grabTimeUs);
        EXPECT_EQ(f.times.convertedUs, frame->times.convertedUs) << "capture's times carried through";
        EXPECT_GT(f.times.submittedUs, 0);
        EXPECT_LE(f.times.submittedUs, f.times.encodedUs);

        const auto units = testing::splitAvcc(f.avcc);
        ASSERT_TRUE(units.has_value()) << "frame " << i << " is not AVCC with 4-byte lengths";
        bool idr = false;
        for (const Bytes& unit : *units) {
            const int type = unit[0] & 0x1f;
            EXPECT_NE(type, 7) << "SPS in band";
            EXPECT_NE(type, 8) << "PPS in band";
            idr = idr || type == 5;
        }
        EXPECT_EQ(idr, f.isKeyframe) << "frame " << i;
        EXPECT_EQ(f.parameterSets.has_value(), f.isKeyframe) << "frame " << i;
        if (f.isKeyframe) {
            keyframes.insert(i);
            ASSERT_EQ(f.parameterSets->size(), 2u);
            const Bytes& sps = (*f.parameterSets)[0];
            const Bytes& pps = (*f.parameterSets)[1];
            EXPECT_EQ(sps[0] & 0x1f, 7);
            EXPECT_EQ(sps[1], 100) << "High profile";
            EXPECT_EQ(pps[0] & 0x1f, 8);
            const auto packet = VideoFormatPacket{f.width, f.height, *f.parameterSets}.encoded();
            ASSERT_TRUE(packet.has_value());
            EXPECT_EQ(f.width, w);
            EXPECT_EQ(f.height, h);
            const auto sets = setsFromPacket(*packet);
            ASSERT_TRUE(decoder.configure(testing::makeAvcC(sets[0], sets[1])));
            configured = true;
        }
        ASSERT_TRUE(configured) << "the first frame must be a keyframe";
        const auto decoded = decoder.decode(VideoFramePacket{f.isKeyframe, f.avcc}.avcc);
        ASSERT_TRUE(decoded.has_value()) << "frame " << i << " did not decode";
        EXPECT_EQ(decoded->isKeyframe, f.isKeyframe) << "frame " << i;
        const double psnr = testing::lumaPsnr(*frame, *decoded);
        EXPECT_GT(psnr, 35.0) << "frame " << i;
        worstPsnr = std::min(worstPsnr, psnr);
    }
    // The first, the forced one as the very next output, and the first frame 5 s after it.
    EXPECT_EQ(keyframes,
              (std::set<int>{0, kForced, kForced + static_cast<int>((5'000'000 + kFrameUs - 1) / kFrameUs)}));
    RecordProperty("worst_luma_psnr_db", std::to_string(worstPsnr));
}

// One timing pattern with the target rates before and after the change, in bits per second. Cases
// that name no rates go down from 2,000,000 to 1,400,000.
struct RateCase {
    const char* name;
    std::int64_t fpsHint;
    // Must rise with index: the one-second windows stop at the first frame that lies too late.
    std::int64_t (*offsetUs)(int index);  // the frame's time from the start
    double from = 2'000'000, to = 1'400'000;
};

std::int64_t regular(int i) {
    return i * kFrameUs;
}
// 20 ms and 46.7 ms in turn: 30 frames per second on average, never two intervals alike.
std::int64_t irregular(int i) {
    return i / 2 * 2 * kFrameUs + (i % 2) * 20'000;
}
// 30 frames per second as capture delivers them: every interval off by up to 15 %.
std::int64_t jittered(int i) {
    return i * kFrameUs + ((i * 7919) % 11 - 5) * kFrameUs * 3 / 100;
}
// A still screen for 3 s (no frames at all) before frame 60.
std::int64_t pause(int i) {
    return i * kFrameUs + (i >= 60 ? 3'000'000 : 0);
}

TEST(X264SessionTest, RateFollowsAChangeWithinASecondAndNoSecondBurstsPastTheLimit) {
    constexpr std::int32_t w = 960, h = 540;
    constexpr int kFrames = 300, kChange = 150;
    const RateCase cases[] = {
        {"30 fps", 30, regular},
        // A frame-rate hint far above the real rate must not starve the rate: timestamps decide.
        {"hint 240 fps", 240, regular},
        {"irregular intervals", 60, irregular},
        {"jittered intervals", 30, jittered},
        {"after a still screen", 30, pause},
        // A remote stream climbs above the rate it started with.
        {"raised", 30, regular, 1'400'000, 2'000'000},
    };
    for (const RateCase& c : cases) {
        SCOPED_TRACE(c.name);
        X264VideoEncoder encoder;
        auto session = makeSession(encoder, w, h, c.fpsHint, static_cast<std::int64_t>(c.from));
        ASSERT_NE(session, nullptr);
        const auto* x264 = dynamic_cast<const X264CompressionSession*>(session.get());
        ASSERT_NE(x264, nullptr);
        Collector collector;
        std::vector<std::int64_t> times;
        for (int i = 0; i < kFrames; ++i) {
            if (i == kChange) applyBitRate(static_cast<std::int64_t>(c.to), *session);
            times.push_back(c.offsetUs(i));
            ASSERT_TRUE(session->encodeFrame(picture(w, h, i, 40), kStartUs + times.back(), false,
                                             collector.handler(i)));
            ASSERT_TRUE(collector.waitFor(static_cast<std::size_t>(i) + 1));
        }
        std::vector<double> bits;
        for (const Output& out : collector.outputs()) {
            ASSERT_TRUE(out.frame.has_value());
            bits.push_back(8.0 * static_cast<double>(out.frame->avcc.size()));
        }
        // Bits of the frames within one second from frame first on, and where that second ends.
        auto window = [&](int first, int& end) {
            double sum = 0;
            for (end = first;
                 end < kFrames && times[std::size_t(end)] < times[std::size_t(first)] + 1'000'000; ++end) {
                sum += bits[std::size_t(end)];
            }
            return sum;
        };
        const std::int64_t changeUs = times[kChange];
        std::string trace;
        int end = 0;
        for (int first = 0; first < kFrames; first = end)
            trace += std::to_string(int(window(first, end) / 1000)) + " ";
        SCOPED_TRACE("kbit per second: " + trace);
        RecordProperty(std::string("kbit_per_second ") + c.name, trace);

        // The two seconds before the change run at the first target.
        int from = kChange;
        while (times[std::size_t(from)] > changeUs - 2'000'000) --from;
        double before = 0;
        for (int i = from + 1; i < kChange; ++i) before += bits[std::size_t(i)];
        EXPECT_NEAR(before, 2 * c.from, 0.15 * 2 * c.from);
        // x264 restarts parts of its rate control on every reconfiguration: at most once a second.
        EXPECT_LE(x264->reconfigurations(), 1 + (times.back() - times.front()) / 1'000'000);
        for (int first = 0; first < kFrames; ++first) {
            const double sum = window(first, end);
            const bool whole = end < kFrames;
            const std::int64_t startUs = times[std::size_t(first)];
            // No second spends more than 1.5 x its target.
            EXPECT_LE(sum, 1.5 * (startUs < changeUs ? std::max(c.from, c.to) : c.to))
                << "second from frame " << first;
            // From one second after the change every whole second runs at the new target.
            if (whole && startUs >= changeUs + 1'000'000) {
                EXPECT_NEAR(sum, c.to, 0.15 * c.to) << "second from frame " << first;
            }
        }
    }
}

// Fills the queue without waiting and then destroys the session. Frames may be encoded or dropped
// at that point, but none may go unanswered or be answered twice.
TEST(X264SessionTest, EverySubmissionIsAnsweredOnceEvenWhenTheSessionGoes) {
    constexpr std::int32_t w = 1280, h = 720;
    X264VideoEncoder encoder;
    Collector collector;
    constexpr int kSubmitted = 12;
    {
        // The session lives in this block while the collector is declared outside it, so callbacks
        // made during the session's destruction still find the collector.
        auto session = makeSession(encoder, w, h, 60, 4'000'000);
        ASSERT_NE(session, nullptr);
        auto frame = picture(w, h, 0, 20);
        for (int i = 0; i < kSubmitted; ++i) {
            ASSERT_TRUE(session->encodeFrame(frame, kStartUs + i * kFrameUs, false, collector.handler(i)));
        }
        // A refused frame must not reach its handler either: an answer tagged 99 would upset the
        // count of distinct submissions below.
        EXPECT_FALSE(session->encodeFrame(picture(640, 360, 0, 0), kStartUs, false, collector.handler(99)))
            << "a frame of another size is refused";
    }  // gone with frames still queued
    ASSERT_TRUE(collector.waitFor(kSubmitted));
    std::map<int, int> answers;
    for (const Output& out : collector.outputs()) {
        ++answers[out.index];
        EXPECT_TRUE(out.status == EncodeStatus::ok || out.status == EncodeStatus::frameDropped);
        // A dropped submission carries no frame, and a successful one must carry one.
        EXPECT_EQ(out.frame.has_value(), out.status == EncodeStatus::ok);
    }
    EXPECT_EQ(answers.size(), static_cast<std::size_t>(kSubmitted));
    for (const auto& [index, count] : answers) EXPECT_EQ(count, 1) << "submission " << index;
}

// The 5 s count runs on timestamps and starts again at each keyframe. 4.9 s is too early and 6.5 s
// is due; from there 11.4 s is 4.9 s later and too early, while 11.6 s is 5.1 s later and due.
TEST(X264SessionTest, FirstFrameAfterFiveStillSecondsIsAKeyframe) {
    constexpr std::int32_t w = 320, h = 180;
    X264VideoEncoder encoder;
    auto session = makeSession(encoder, w, h, 30, 1'000'000);
    ASSERT_NE(session, nullptr);
    Collector collector;
    // Seconds from the start of each frame; x264 alone counts frames and would never get there.
    const std::int64_t at[] = {0, 1'000'000, 4'900'000, 6'500'000, 6'533'333, 11'400'000, 11'600'000};
    for (int i = 0; i < 7; ++i) {
        ASSERT_TRUE(session->encodeFrame(picture(w, h, i, 0), kStartUs + at[i], false, collector.handler(i)));
        ASSERT_TRUE(collector.waitFor(static_cast<std::size_t>(i) + 1));
    }
    std::vector<bool> keyframes;
    // An output without a frame counts as no keyframe, so a drop where one is due fails the
    // comparison.
    for (const Output& out : collector.outputs()) keyframes.push_back(out.frame && out.frame->isKeyframe);
    EXPECT_EQ(keyframes, (std::vector<bool>{true, false, false, true, false, false, true}));
}

// 4:2:0 chroma is halved both ways, so an odd width is refused, as are zero and negative sizes.
// The height of -2 is even and is therefore refused for its sign alone. An enormous frame-rate
// hint is no reason to refuse.
TEST(X264SessionTest, NoSessionForSizesFourTwoZeroCannotHold) {
    X264VideoEncoder encoder;
    EXPECT_EQ(makeSession(encoder, 641, 360, 30, 2'000'000), nullptr);
    EXPECT_EQ(makeSession(encoder, 0, 360, 30, 2'000'000), nullptr);
    EXPECT_EQ(makeSession(encoder, 640, -2, 30, 2'000'000), nullptr);
    EXPECT_NE(makeSession(encoder, 640, 360, std::numeric_limits<std::int64_t>::max(), 2'000'000), nullptr);
}

}  // namespace
}  // namespace kestrune
