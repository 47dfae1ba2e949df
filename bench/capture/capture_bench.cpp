// Capture on a private 1920x1080 Xvfb with a moving painter, in one run:
//  - restarts through the streamer's control chain: start to first captured frame, and stop;
//  - one grab plus conversion of a 1080p frame to NV12 (BT.709, video range), ours against
//    libswscale set to the same matrix, at the same size and scaled to 1600x900; libyuv's BT.601
//    conversion as the fastest reference.
//   capture_bench [--restarts N] [--frames N]
extern "C" {
#include <libswscale/swscale.h>
}
#include <libyuv/convert_from_argb.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/poll_executor.hpp"
#include "platform/linux/make_linux_platform.hpp"
#include "platform/linux/xcapture/frame_pool.hpp"
#include "platform/linux/xcapture/nv12_converter.hpp"
#include "platform/linux/xcapture/shm_grabber.hpp"
#include "streaming/streamer/screen_streamer.hpp"
#include "support/xvfb_display.hpp"

namespace {

using namespace kestrune;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

double ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

struct Summary {
    double median = 0, p95 = 0;
};
Summary summarize(std::vector<double> v) {
    if (v.empty()) return {};
    std::sort(v.begin(), v.end());
    const auto at = [&](double q) {
        return v[std::min(v.size() - 1, std::size_t(q * double(v.size() - 1) + 0.5))];
    };
    return {at(0.5), at(0.95)};
}

// A session that notes when the first frame of each capture is submitted, and answers every
// submission later from its own thread, as an encoder does. The answer takes longer than a frame
// interval at 60 fps, so a stop always finds answers in flight: those must not reach the stopped
// capture's sink.
constexpr auto kAnswerDelay = 25ms;
struct FirstFrame {
    std::mutex mutex;
    std::optional<Clock::time_point> at;
    std::vector<std::thread> answers;
    std::atomic<int> submitted{0}, answered{0};
    ~FirstFrame() {
        for (auto& t : answers) t.join();
    }
};
class NotingSession final : public CompressionSession {
  public:
    explicit NotingSession(std::shared_ptr<FirstFrame> first) : first_(std::move(first)) {}
    bool setRealTime(bool) override { return true; }
    bool setAllowFrameReordering(bool) override { return true; }
    bool setProfileLevel(ProfileLevel) override { return true; }
    bool setExpectedFrameRate(std::int64_t) override { return true; }
    bool setMaxKeyFrameIntervalDuration(std::int64_t) override { return true; }
    bool setAverageBitRate(std::int64_t) override { return true; }
    bool setDataRateLimits(double, double) override { return true; }
    bool prepareToEncodeFrames() override { return true; }
    bool encodeFrame(std::shared_ptr<const Nv12Frame>, std::int64_t, bool,
                     EncodeOutputHandler handler) override {
        std::lock_guard lock(first_->mutex);
        if (!first_->at) first_->at = Clock::now();
        if (first_->answers.size() >= 4096) return false;
        ++first_->submitted;
        first_->answers.emplace_back([first = first_, handler = std::move(handler)] {
            std::this_thread::sleep_for(kAnswerDelay);
            auto sample = std::make_shared<CompressedSample>();
            sample->data = Bytes{0, 0, 0, 1, 0x65};
            handler(EncodeStatus::ok, sample);
            ++first->answered;
        });
        return true;
    }

  private:
    std::shared_ptr<FirstFrame> first_;
};
class NotingEncoder final : public VideoEncoder {
  public:
    std::unique_ptr<CompressionSession> createSession(std::int32_t, std::int32_t, bool) override {
        return std::make_unique<NotingSession>(first);
    }
    std::shared_ptr<FirstFrame> first = std::make_shared<FirstFrame>();
};

void restarts(const std::string& display, int count) {
    PollExecutor main;  // a real loop: it wakes as soon as a completion is posted
    auto encoder = std::make_shared<NotingEncoder>();
    LinuxPlatformOptions options;
    options.parts = kPlatformMedia;
    options.display = display;
    auto platform = makeLinuxPlatform(main, options);
    if (!platform) {
        std::fprintf(stderr, "%s\n", platform.error().c_str());
        std::exit(1);
    }
    auto streamer = ScreenStreamer::make({main, platform->capture, nullptr, encoder, nullptr, nullptr});
    StreamRequest r;
    r.isEnabled = true;
    r.maxPixelWidth = 1920;
    r.maxPixelHeight = 1080;
    r.framesPerSecond = 60;
    const auto runOp = [&](ScreenStreamer::ControlOperation op) {
        bool finished = false;
        streamer->enqueueControl([&finished, op](auto done) {
            op([&finished, done] {
                finished = true;
                done();
            });
        });
        return main.runUntil([&] { return finished; }, std::chrono::seconds(10));
    };
    std::vector<double> startTimes, stopTimes;
    int missed = 0, inFlightAtStops = 0, stopsWithoutFrames = 0;
    // Frames each capture's sink received, and those that came after its stop had finished.
    std::atomic<int> delivered{0}, leaked{0};
    auto stoppedUpTo = std::make_shared<std::atomic<int>>(-1);
    for (int i = 0; i < count; ++i) {
        const MediaSink sink = [i, stoppedUpTo, &delivered, &leaked](WireMessage,
                                                                     std::function<void(bool)> done) {
            ++delivered;
            if (*stoppedUpTo >= i) ++leaked;
            done(true);
        };
        {
            std::lock_guard lock(encoder->first->mutex);
            encoder->first->at.reset();
        }
        const auto t0 = Clock::now();
        runOp([&](auto done) { streamer->start(r, sink, done); });
        std::optional<Clock::time_point> first;
        for (int w = 0; w < 2000 && !first; ++w) {
            {
                std::lock_guard lock(encoder->first->mutex);
                first = encoder->first->at;
            }
            if (!first) std::this_thread::sleep_for(100us);
        }
        if (first)
            startTimes.push_back(ms(*first - t0));
        else
            ++missed;
        // Stop only once frames reach this sink and another answer is on its way: a stop with
        // nothing in flight could not show a frame leaking past it.
        const int before = delivered;
        const auto deadline = Clock::now() + 5s;
        while (Clock::now() < deadline &&
               (delivered - before < 2 || encoder->first->submitted == encoder->first->answered)) {
            main.runUntil([] { return false; }, std::chrono::milliseconds(1));
        }
        if (delivered == before) ++stopsWithoutFrames;
        inFlightAtStops += encoder->first->submitted - encoder->first->answered;
        const auto t1 = Clock::now();
        runOp([&](auto done) { streamer->stopOperation(done); });
        stopTimes.push_back(ms(Clock::now() - t1));
        *stoppedUpTo = i;
        // The answers in flight land while this capture is stopped and before the next starts.
        main.runUntil([&] { return encoder->first->submitted == encoder->first->answered; }, 5s);
        main.runUntil([] { return false; }, std::chrono::milliseconds(2));
    }
    main.runUntil([] { return false; }, std::chrono::milliseconds(100));  // let late answers arrive
    streamer.reset();
    main.runUntil([] { return false; }, std::chrono::milliseconds(50));
    const auto s = summarize(startTimes), p = summarize(stopTimes);
    std::printf(
        "restarts: %d, start to first frame median %.2f ms, p95 %.2f ms; stop median %.2f ms, p95 %.2f ms;"
        " no first frame: %d; frames to sinks %d (stops before any: %d), answers in flight at the stops %d,"
        " frames after their capture stopped %d\n",
        count, s.median, s.p95, p.median, p.p95, missed, delivered.load(), stopsWithoutFrames,
        inFlightAtStops, leaked.load());
}

struct SwsConverter {
    SwsConverter(int sw, int sh, int dw, int dh)
        : ctx(sws_getContext(sw, sh, AV_PIX_FMT_BGR0, dw, dh, AV_PIX_FMT_NV12, SWS_BILINEAR, nullptr, nullptr,
                             nullptr)) {
        // Full-range RGB in, BT.709 video range out, as the capture converts.
        const int* bt709 = sws_getCoefficients(SWS_CS_ITU709);
        sws_setColorspaceDetails(ctx, bt709, 1, bt709, 0, 0, 1 << 16, 1 << 16);
    }
    ~SwsConverter() { sws_freeContext(ctx); }
    bool convert(const BgrxImage& img, Nv12Frame& out) const {
        const std::uint8_t* src[] = {img.data};
        const int srcStride[] = {img.stride};
        std::uint8_t* dst[] = {out.y.data(), out.uv.data()};
        const int dstStride[] = {out.strideY, out.strideUV};
        return sws_scale(ctx, src, srcStride, 0, img.height, dst, dstStride) == out.height;
    }
    SwsContext* ctx;
};

void conversions(const std::string& display, int frames) {
    auto x = XConnection::open(display);
    if (!x) {
        std::fprintf(stderr, "%s\n", x.error().c_str());
        std::exit(1);
    }
    ShmGrabber grabber(**x);
    for (const auto& [w, h] : {std::pair{1920, 1080}, std::pair{1600, 900}}) {
        FramePool pool(1, w, h);
        auto frame = pool.acquire();
        Nv12Converter yuv;
        SwsConverter sws(1920, 1080, w, h);
        std::vector<double> grab, withOurs, withSws, with601;
        for (int i = 0; i < frames; ++i) {
            const auto t0 = Clock::now();
            auto img = grabber.grab((*x)->root(), 0, 0, 1920, 1080);
            const auto t1 = Clock::now();
            if (!img) {
                std::fprintf(stderr, "grab failed\n");
                std::exit(1);
            }
            yuv.convert(*img, *frame);
            const auto t2 = Clock::now();
            sws.convert(*img, *frame);
            const auto t3 = Clock::now();
            grab.push_back(ms(t1 - t0));
            withOurs.push_back(ms(t2 - t1));
            withSws.push_back(ms(t3 - t2));
            if (w == 1920) {  // libyuv converts only; no scaling in this reference
                const auto t4 = Clock::now();
                libyuv::ARGBToNV12(img->data, img->stride, frame->y.data(), frame->strideY, frame->uv.data(),
                                   frame->strideUV, w, h);
                with601.push_back(ms(Clock::now() - t4));
            }
        }
        const auto g = summarize(grab), a = summarize(withOurs), b = summarize(withSws),
                   c = summarize(with601);
        std::printf(
            "1920x1080 -> %dx%d NV12 (%d frames, shm %s): grab median %.2f ms; convert BT.709 ours median "
            "%.2f ms"
            " (p95 %.2f), libswscale median %.2f ms (p95 %.2f); grab+convert ours %.2f ms, libswscale %.2f "
            "ms",
            w, h, frames, grabber.usesSharedMemory() ? "yes" : "no", g.median, a.median, a.p95, b.median,
            b.p95, g.median + a.median, g.median + b.median);
        if (!with601.empty()) std::printf("; libyuv BT.601 reference median %.2f ms", c.median);
        std::printf("\n");
    }
}

}  // namespace

int main(int argc, char** argv) {
    int restartCount = 100, frameCount = 200;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--restarts")) restartCount = std::atoi(argv[i + 1]);
        if (!std::strcmp(argv[i], "--frames")) frameCount = std::atoi(argv[i + 1]);
    }
    kestrune::testing::XvfbDisplay x({1920, 1080, false});
    if (!x.ok()) {
        std::fprintf(stderr, "no X display: %s\n", x.error().c_str());
        return 1;
    }
    // Moving content, so that every start has something to capture at once.
    auto opts = x.spawnOptions();
    kestrune::testing::ChildProcess painter({KESTRUNE_PAINTER, "0", "0", "1920", "1080", "336699", "60"},
                                            opts);
    std::this_thread::sleep_for(500ms);
    conversions(x.display(), frameCount);
    restarts(x.display(), restartCount);
    return 0;
}
