// Capture on a private 1920x1080 Xvfb with a moving painter, in one run:
//  - restarts through the streamer's control chain: start to first captured frame, and stop;
//  - conversion of a grabbed 1080p frame to NV12 (BT.709, video range), at the same size and scaled
//    to 1600x900: ours in one pass, ours as it was (two passes), libswscale set to the same matrix,
//    and libyuv's BT.601 conversion as the baseline every ratio is against.
//   capture_bench [--restarts N] [--frames N] [--rounds N]   (--restarts 0: conversions only)
extern "C" {
#include <libswscale/swscale.h>
}
#include <libyuv/convert_from_argb.h>
#include <libyuv/planar_functions.h>
#include <libyuv/scale_argb.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/poll_executor.hpp"
#include "platform/linux/make_linux_platform.hpp"
#include "platform/linux/xcapture/bgrx_to_nv12.hpp"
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
    // A std::thread destroyed while still joinable ends the program, so every answer is waited for
    // here.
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
    // Made once per encoder and public, so that restarts() can clear and poll it across sessions.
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

// The conversion as it was before the one-pass form: planes split by libyuv, then luma and chroma
// loops the compiler vectorises, and scaling as a separate pass over the whole picture.
struct TwoPassConverter {
    static constexpr int kYR = 47, kYG = 157, kYB = 16;
    static constexpr int kUR = -6596, kUG = -22189, kUB = 28785;
    static constexpr int kVR = 28785, kVG = -26145, kVB = -2640;
    std::vector<std::uint8_t> planes, scaled;

    static void lumaRow(const std::uint8_t* r, const std::uint8_t* g, const std::uint8_t* b, std::uint8_t* y,
                        int width) {
        for (int i = 0; i < width; ++i)
            y[i] = static_cast<std::uint8_t>(
                static_cast<std::uint16_t>(kYR * r[i] + kYG * g[i] + kYB * b[i] + (16 << 8) + 128) >> 8);
    }
    static void chromaRow(const std::uint8_t* r, const std::uint8_t* g, const std::uint8_t* b, int width,
                          std::uint8_t* uv) {
        const std::uint8_t *r1 = r + width, *g1 = g + width, *b1 = b + width;
        for (int i = 0; i + 1 < width; i += 2) {
            const int rs = r[i] + r[i + 1] + r1[i] + r1[i + 1], gs = g[i] + g[i + 1] + g1[i] + g1[i + 1],
                      bs = b[i] + b[i + 1] + b1[i] + b1[i + 1];
            uv[i] = std::uint8_t((kUR * rs + kUG * gs + kUB * bs + (128 << 18) + (1 << 17)) >> 18);
            uv[i + 1] = std::uint8_t((kVR * rs + kVG * gs + kVB * bs + (128 << 18) + (1 << 17)) >> 18);
        }
    }
    // Even sizes only: what the benchmark feeds it.
    void convert(const BgrxImage& img, Nv12Frame& out) {
        const std::uint8_t* src = img.data;
        int stride = img.stride;
        const int w = out.width, h = out.height;
        if (w != img.width || h != img.height) {
            scaled.resize(std::size_t(w) * h * 4);
            libyuv::ARGBScale(img.data, img.stride, img.width, img.height, scaled.data(), w * 4, w, h,
                              libyuv::kFilterBilinear);
            src = scaled.data();
            stride = w * 4;
        }
        planes.resize(std::size_t(w) * 6);
        std::uint8_t *r = planes.data(), *g = r + 2 * w, *b = g + 2 * w;
        for (int row = 0; row < h; row += 2) {
            libyuv::SplitARGBPlane(src + std::ptrdiff_t(row) * stride, stride, r, w, g, w, b, w, nullptr, w,
                                   w, 2);
            lumaRow(r, g, b, out.y.data() + std::ptrdiff_t(row) * out.strideY, w);
            lumaRow(r + w, g + w, b + w, out.y.data() + std::ptrdiff_t(row + 1) * out.strideY, w);
            chromaRow(r, g, b, w, out.uv.data() + std::ptrdiff_t(row / 2) * out.strideUV);
        }
    }
};

// Each round grabs `frames` pictures and converts every one with each converter in turn, so the
// converters see the same pictures and the same load. Figures: the median over rounds of each
// round's median, and the spread of those round medians (how noisy the machine was).
void conversions(const std::string& display, int frames, int rounds) {
    auto x = XConnection::open(display);
    if (!x) {
        std::fprintf(stderr, "%s\n", x.error().c_str());
        std::exit(1);
    }
    ShmGrabber grabber(**x);
    std::printf("conversion of a grabbed 1920x1080 picture to NV12; %d rounds of %d frames; AVX2 path: %s\n",
                rounds, frames, bgrxToNv12IsVectorised() ? "yes" : "no");
    for (const auto& [w, h] : {std::pair{1920, 1080}, std::pair{1600, 900}}) {
        FramePool pool(1, w, h);
        auto frame = pool.acquire();
        Nv12Converter yuv;
        TwoPassConverter twoPass;
        SwsConverter sws(1920, 1080, w, h);
        std::vector<std::uint8_t> scaled(std::size_t(w) * h * 4);
        // The same-run baseline: libyuv's BT.601 ARGBToNV12 (after its own ARGBScale when scaled).
        const auto libyuv601 = [&](const BgrxImage& img) {
            const std::uint8_t* src = img.data;
            int stride = img.stride;
            if (w != 1920) {
                libyuv::ARGBScale(img.data, img.stride, 1920, 1080, scaled.data(), w * 4, w, h,
                                  libyuv::kFilterBilinear);
                src = scaled.data();
                stride = w * 4;
            }
            libyuv::ARGBToNV12(src, stride, frame->y.data(), frame->strideY, frame->uv.data(),
                               frame->strideUV, w, h);
        };
        struct Row {
            const char* name;
            std::function<void(const BgrxImage&)> run;
            std::vector<double> roundMedians, all;
        };
        std::vector<Row> rows;
        rows.push_back({"libyuv ARGBToNV12 (BT.601, baseline)", libyuv601, {}, {}});
        rows.push_back(
            {"ours, one pass (BT.709)", [&](const BgrxImage& i) { yuv.convert(i, *frame); }, {}, {}});
        rows.push_back({"ours before, two passes (BT.709)",
                        [&](const BgrxImage& i) { twoPass.convert(i, *frame); },
                        {},
                        {}});
        rows.push_back({"libswscale (BT.709)", [&](const BgrxImage& i) { sws.convert(i, *frame); }, {}, {}});
        if (w == 1920)
            rows.push_back({"ours, scalar reference (BT.709)",
                            [&](const BgrxImage& i) {
                                bgrxToNv12Reference(
                                    i.data, i.stride, w, h,
                                    {frame->y.data(), frame->strideY, frame->uv.data(), frame->strideUV});
                            },
                            {},
                            {}});
        std::vector<double> grab;
        for (int round = 0; round < rounds; ++round) {
            std::vector<std::vector<double>> times(rows.size());
            for (int i = 0; i < frames; ++i) {
                const auto t0 = Clock::now();
                auto img = grabber.grab((*x)->root(), 0, 0, 1920, 1080);
                grab.push_back(ms(Clock::now() - t0));
                if (!img) {
                    std::fprintf(stderr, "grab failed\n");
                    std::exit(1);
                }
                // A different converter goes first each frame: the first finds the picture in cache.
                for (std::size_t k = 0; k < rows.size(); ++k) {
                    const std::size_t r = (k + std::size_t(i)) % rows.size();
                    const auto t = Clock::now();
                    rows[r].run(*img);
                    times[r].push_back(ms(Clock::now() - t));
                }
            }
            for (std::size_t r = 0; r < rows.size(); ++r) {
                rows[r].roundMedians.push_back(summarize(times[r]).median);
                rows[r].all.insert(rows[r].all.end(), times[r].begin(), times[r].end());
            }
        }
        const double base = summarize(rows[0].roundMedians).median;
        std::printf("  1920x1080 -> %dx%d (shm %s, grab median %.2f ms)\n", w, h,
                    grabber.usesSharedMemory() ? "yes" : "no", summarize(grab).median);
        std::printf("    %-40s %9s %9s %17s %8s\n", "converter", "median", "p95", "round medians", "ratio");
        for (auto& r : rows) {
            const auto m = summarize(r.roundMedians);
            const auto [lo, hi] = std::minmax_element(r.roundMedians.begin(), r.roundMedians.end());
            std::printf("    %-40s %6.3f ms %6.3f ms %7.3f-%-6.3f ms %7.2fx\n", r.name, m.median,
                        summarize(r.all).p95, *lo, *hi, m.median / base);
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    int restartCount = 100, frameCount = 200, roundCount = 5;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--rounds")) roundCount = std::atoi(argv[i + 1]);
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
    conversions(x.display(), frameCount, roundCount);
    if (restartCount <= 0) return 0;
    restarts(x.display(), restartCount);
    return 0;
}
