// Our H.264 session against the ffmpeg program with the same libx264 settings, on the same
// 1920x1080 NV12 pictures, in one run: frames per second and CPU time per frame for both.
// Runs alternate, and the best of each is kept, so that load from elsewhere on the machine falls on
// both alike.
// Then the session's two ways of telling x264 the frames' timing (X264RateTiming), in real time on
// a capture rate that wanders between 10 and 60 frames per second: latency from submission to
// output, bits against the target, the worst second, and frames left inside the encoder once the
// screen stands still.
//   encoder_bench [--frames N] [--preset P] [--bitrate B] [--rounds R] [--timing-seconds S]
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <numbers>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "base/manual_executor.hpp"
#include "platform/linux/make_linux_platform.hpp"
#include "streaming/encoding/adaptive_rate.hpp"
#include "streaming/encoding/compression_session.hpp"
#include "streaming/encoding/moving_picture.hpp"

// Paints one loop of moving pictures and feeds it to two encoders, from memory to the session in
// runOurs and from a raw file in a temporary directory to a child process in runFfmpeg. Both hand
// back a Result, and main keeps the fastest of each before printing the ratio. The temporary files
// are then removed, and a second, smaller set of pictures goes through runTiming once per timing
// mode and round. In both session runs the encoded samples come back through a handler that writes
// to the caller's locals under a mutex. A failed setup, a refused frame or a failed ffmpeg ends
// the program, so the printed figures come from completed runs.
extern char** environ;

namespace {

using namespace kestrune;
using Clock = std::chrono::steady_clock;

constexpr std::int32_t kWidth = 1920, kHeight = 1080;
// An NV12 picture takes 1.5 bytes per pixel, 3,110,400 bytes at 1920x1080, so the loop holds about
// 187 MB in memory and as much again in the raw file.
constexpr int kUnique = 60;  // distinct pictures, played in a loop

// The time is wall time, the CPU time is user plus system over all threads, and the bytes are
// encoded output, so both encoders can be compared field by field.
struct Result {
    double seconds = 0;
    double cpuSeconds = 0;
    std::size_t bytes = 0;
    int frames = 0;
};

// The encoder as the host builds it.
Platform mediaPlatform(const X264Options& video) {
    // This executor ends with the function while the platform lives on, so adding a part that does
    // use it would need an executor owned by the caller.
    ManualExecutor main;  // the media part never uses it
    LinuxPlatformOptions options;
    options.parts = kPlatformMedia;
    options.video = video;
    auto platform = makeLinuxPlatform(main, options);
    if (!platform) {
        std::fprintf(stderr, "%s\n", platform.error().c_str());
        std::exit(1);
    }
    return std::move(platform).value();
}

// Seconds and microseconds are summed apart and joined as a double: 1.5 s of user time and 0.25 s
// of system time give 1 + 750,000 * 1e-6 = 1.75.
double cpuOf(const rusage& r) {
    return double(r.ru_utime.tv_sec + r.ru_stime.tv_sec) +
           double(r.ru_utime.tv_usec + r.ru_stime.tv_usec) * 1e-6;
}

Result runOurs(const std::vector<std::shared_ptr<Nv12Frame>>& pictures, int frames, const std::string& preset,
               std::int64_t bitRate) {
    // Each call builds its own platform and session, so no rate control state carries over between
    // rounds. This setup falls before the clock starts, whereas runFfmpeg's time includes starting
    // the process and reading its input.
    auto platform = mediaPlatform(X264Options{preset, 0});
    auto session = makeSession(*platform.videoEncoder, kWidth, kHeight, 60, bitRate);
    if (!session) {
        std::fprintf(stderr, "no session\n");
        std::exit(1);
    }
    std::mutex mutex;
    std::condition_variable done;
    int outputs = 0;
    std::size_t bytes = 0;
    // RUSAGE_SELF covers every thread of this process, encoder threads included. Taking the
    // difference leaves out the painting and the earlier rounds.
    rusage before{}, after{};
    getrusage(RUSAGE_SELF, &before);
    const auto start = Clock::now();
    for (int i = 0; i < frames; ++i) {
        // Timestamps are in microseconds, 16,667 apart for 60 fps, starting at one second. Frame
        // 60 shows picture 0 again but carries 2,000,020, so time keeps rising while the pictures
        // loop.
        const bool accepted = session->encodeFrame(
            pictures[static_cast<std::size_t>(i % kUnique)], 1'000'000 + std::int64_t{i} * 16'667, false,
            [&](EncodeStatus, std::shared_ptr<const CompressedSample> sample) {
                // The count changes and the notification goes out under the lock, so the waiting
                // loop cannot miss the answer, nor return and destroy these locals before
                // notify_all has finished.
                std::lock_guard lock(mutex);
                // An answer without data still counts as an output, with no bytes, so the loop
                // below moves on.
                if (sample && sample->data) bytes += sample->data->size();
                ++outputs;
                done.notify_all();
            });
        if (!accepted) std::exit(1);
        std::unique_lock lock(mutex);  // one at a time, as ffmpeg feeds its encoder
        // The predicate is tested before sleeping, so an answer that came during encodeFrame is
        // seen at once. It expects exactly one answer per accepted frame.
        done.wait(lock, [&] { return outputs == i + 1; });
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    getrusage(RUSAGE_SELF, &after);
    return {seconds, cpuOf(after) - cpuOf(before), bytes, frames};
}

Result runFfmpeg(const std::string& rawPath, const std::string& outPath, int frames,
                 const std::string& preset, std::int64_t bitRate) {
    // Integer division cuts to whole kilobits: 11,197,440 becomes 11197k. The buffer is 0.8 x 0.5
    // = 0.4 of the rate, written as 4 / 10,000 to reach kilobits in one step, which gives 4478k.
    const std::string rate = std::to_string(bitRate / 1000) + "k";
    // As the session's: maxrate = the rate, VBV buffer = 0.8 x half a second of it, High without
    // B-frames, a keyframe every 5 s (300 frames at 60), BT.709 video range.
    const std::string buffer = std::to_string(bitRate * 4 / 10'000) + "k";
    // The options before -i describe the input, which has no header to read them from. The loop
    // option counts extra passes: 600 frames ask for 11, so 12 passes offer 720 pictures and
    // -frames:v stops at 600. With -y a later round overwrites the earlier output.
    std::vector<std::string> args = {"ffmpeg",
                                     "-hide_banner",
                                     "-loglevel",
                                     "error",
                                     "-nostdin",
                                     "-y",
                                     "-stream_loop",
                                     std::to_string(frames / kUnique + 1),
                                     "-f",
                                     "rawvideo",
                                     "-pix_fmt",
                                     "nv12",
                                     "-s",
                                     std::to_string(kWidth) + "x" + std::to_string(kHeight),
                                     "-r",
                                     "60",
                                     "-i",
                                     rawPath,
                                     "-frames:v",
                                     std::to_string(frames),
                                     "-c:v",
                                     "libx264",
                                     "-preset",
                                     preset,
                                     "-tune",
                                     "zerolatency",
                                     "-profile:v",
                                     "high",
                                     "-bf",
                                     "0",
                                     "-g",
                                     "300",
                                     "-colorspace",
                                     "bt709",
                                     "-color_primaries",
                                     "bt709",
                                     "-color_trc",
                                     "bt709",
                                     "-color_range",
                                     "tv",

                                     "-b:v",
                                     rate,
                                     "-maxrate",
                                     rate,
                                     "-bufsize",
                                     buffer,
                                     "-f",
                                     "h264",
                                     outPath};
    // These pointers lead into the strings of args, so args must stay unchanged until the spawn
    // has returned. The null pointer ends the list.
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const auto start = Clock::now();
    pid_t pid = 0;
    if (posix_spawnp(&pid, "ffmpeg", nullptr, nullptr, argv.data(), environ) != 0) {
        std::fprintf(stderr, "cannot run ffmpeg\n");
        std::exit(1);
    }
    int status = 0;
    rusage usage{};
    // wait4 reports the usage of this one child, where RUSAGE_CHILDREN would add up the children
    // of all rounds so far.
    wait4(pid, &status, 0, &usage);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    // The exit code has meaning only after a normal exit, so that is tested first; death by a
    // signal counts as a failure too.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "ffmpeg failed\n");
        std::exit(1);
    }
    // Opening at the end makes tellg the file size.
    std::ifstream out(outPath, std::ios::binary | std::ios::ate);
    return {seconds, cpuOf(usage), static_cast<std::size_t>(out.tellg()), frames};
}

struct TimingResult {
    double p50Ms = 0, p95Ms = 0, maxMs = 0;
    double kbitPerSecond = 0;
    double worstSecond = 0;  // the most bits in any one second, over the target
    int frames = 0;
    int stuck = 0;  // submitted, yet not out one still second after the last submission
};

// Unlike runOurs, this never waits for an answer before the next submission, so frames can queue
// up and their latency shows it.
TimingResult runTiming(X264RateTiming timing, const std::vector<std::shared_ptr<Nv12Frame>>& pictures,
                       std::int32_t width, std::int32_t height, double seconds, const std::string& preset,
                       std::int64_t bitRate) {
    auto platform = mediaPlatform(X264Options{preset, 0, timing});
    auto session = makeSession(*platform.videoEncoder, width, height, 60, bitRate);
    if (!session) {
        std::fprintf(stderr, "no session\n");
        std::exit(1);
    }
    struct Out {
        std::int64_t ptsUs = 0;
        std::size_t bytes = 0;
        double latencyMs = 0;
    };
    std::mutex mutex;
    std::vector<Out> outs;
    // The fixed seed gives both timing modes the same intervals and timestamps in every round.
    std::mt19937 random(7);
    std::uniform_real_distribution<double> jitter(0.85, 1.15);
    const auto start = Clock::now();
    int submitted = 0;
    // The schedule advances by t and not by the clock: after a late submission the next sleep is
    // shorter or returns at once, so delays do not add up.
    for (double t = 0; t < seconds; ++submitted) {
        std::this_thread::sleep_until(
            start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(t)));
        const auto at = Clock::now();
        // The timestamp is the planned time, while the latency counts from the actual submission.
        const std::int64_t pts = 1'000'000 + static_cast<std::int64_t>(t * 1e6);
        const bool accepted = session->encodeFrame(
            pictures[static_cast<std::size_t>(submitted) % pictures.size()], pts, false,
            [&mutex, &outs, at, pts](EncodeStatus, std::shared_ptr<const CompressedSample> sample) {
                const double ms = std::chrono::duration<double, std::milli>(Clock::now() - at).count();
                std::lock_guard lock(mutex);
                outs.push_back({pts, sample && sample->data ? sample->data->size() : 0, ms});
            });
        if (!accepted) std::exit(1);
        // 10 to 60 frames per second over six seconds, every interval off by up to 15 %.
        const double fps = 35 + 25 * std::sin(2 * std::numbers::pi * t / 6);
        // At t = 1.5 the rate peaks at 60 fps and the interval is 14.2 to 19.2 ms; at t = 4.5 it
        // is 10 fps and 85 to 115 ms.
        t += jitter(random) / fps;
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));  // a still screen
    std::vector<Out> got;
    {
        // A late answer may still arrive, so the figures are worked out on a copy taken under the
        // lock.
        std::lock_guard lock(mutex);
        got = outs;
    }
    TimingResult r;
    r.frames = submitted;
    r.stuck = submitted - static_cast<int>(got.size());
    std::vector<double> latencies;
    for (const Out& o : got) latencies.push_back(o.latencyMs);
    std::sort(latencies.begin(), latencies.end());
    if (!latencies.empty()) {
        // Of 400 sorted latencies these are numbers 200 and 380, counted from zero. The 95 % index
        // stays below the size for any non-empty list.
        r.p50Ms = latencies[latencies.size() / 2];
        r.p95Ms = latencies[latencies.size() * 95 / 100];
        r.maxMs = latencies.back();
    }
    // Answers are stored in order of arrival; the one-second windows below need order of
    // timestamp, since they stop at the first frame outside.
    std::sort(got.begin(), got.end(), [](const Out& a, const Out& b) { return a.ptsUs < b.ptsUs; });
    double bits = 0;
    for (const Out& o : got) bits += 8.0 * static_cast<double>(o.bytes);
    // This divides by the planned length, so the still second at the end does not lower the rate.
    r.kbitPerSecond = bits / seconds / 1000;
    // A window of one second starts at each frame in turn. With a target of 2 Mbit/s, a window
    // holding 2.5 Mbit gives 1.25.
    for (std::size_t first = 0; first < got.size(); ++first) {
        if (got[first].ptsUs + 1'000'000 > got.back().ptsUs) break;  // whole seconds only
        double sum = 0;
        for (std::size_t i = first; i < got.size() && got[i].ptsUs < got[first].ptsUs + 1'000'000; ++i)
            sum += 8.0 * static_cast<double>(got[i].bytes);
        r.worstSecond = std::max(r.worstSecond, sum / double(bitRate));
    }
    return r;
}

void printTiming(const char* name, const TimingResult& r, std::int64_t bitRate) {
    std::printf(
        "%-16s %4d frames  latency p50 %6.1f ms  p95 %6.1f ms  max %6.1f ms  %6.0f kbit/s "
        "(%5.1f %% of target)  worst second %4.2f x target  stuck %d\n",
        name, r.frames, r.p50Ms, r.p95Ms, r.maxMs, r.kbitPerSecond,
        100 * r.kbitPerSecond * 1000 / double(bitRate), r.worstSecond, r.stuck);
}

// The bit rate uses playing time, not encoding time: 600 frames count as 10 s however fast they
// were encoded. CPU time per frame can exceed wall time when several threads work.
void print(const char* name, const Result& r) {
    std::printf("%-8s %7.1f fps  %6.2f ms CPU/frame  %6.2f ms wall/frame  %7.0f kbit/s at 60 fps\n", name,
                r.frames / r.seconds, 1000 * r.cpuSeconds / r.frames, 1000 * r.seconds / r.frames,
                double(r.bytes) * 8 / (r.frames / 60.0) / 1000);
}

}  // namespace

int main(int argc, char** argv) {
    int frames = 600;
    int rounds = 2;
    double timingSeconds = 12;
    std::string preset = "superfast";
    std::int64_t bitRate = 11'197'440;  // the local rate for 1920x1080 at 60 fps
    // Arguments are read in pairs; unknown names are skipped. Text that is not a number reads as
    // 0, which the lower limits raise to 60 frames, 1 round or 2 seconds.
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--frames")) frames = std::max(kUnique, std::atoi(argv[i + 1]));
        if (!std::strcmp(argv[i], "--preset")) preset = argv[i + 1];
        if (!std::strcmp(argv[i], "--bitrate")) bitRate = std::atoll(argv[i + 1]);
        if (!std::strcmp(argv[i], "--rounds")) rounds = std::max(1, std::atoi(argv[i + 1]));
        if (!std::strcmp(argv[i], "--timing-seconds")) timingSeconds = std::max(2.0, std::atof(argv[i + 1]));
    }
    // mkdtemp writes the final name over the X characters, so this must be a writable array.
    char dir[] = "/tmp/encoder_bench.XXXXXX";
    if (!mkdtemp(dir)) return 1;
    const std::string rawPath = std::string(dir) + "/input.nv12";
    const std::string outPath = std::string(dir) + "/ffmpeg.h264";

    std::vector<std::shared_ptr<Nv12Frame>> pictures;
    std::ofstream raw(rawPath, std::ios::binary);
    for (int i = 0; i < kUnique; ++i) {
        auto frame = std::make_shared<Nv12Frame>(Nv12Frame::make(kWidth, kHeight));
        testing::paintMovingPicture(*frame, i, 8);
        // Luma and then chroma, without gaps, is the layout ffmpeg expects; padding in either
        // plane would shift every later picture.
        raw.write(reinterpret_cast<const char*>(frame->y.data()),
                  static_cast<std::streamsize>(frame->y.size()));
        raw.write(reinterpret_cast<const char*>(frame->uv.data()),
                  static_cast<std::streamsize>(frame->uv.size()));
        pictures.push_back(std::move(frame));
    }
    // Closing flushes the last buffered bytes before ffmpeg opens the file.
    raw.close();

    std::printf("%d frames of %dx%d NV12, preset %s, zerolatency, High, %lld bit/s, best of %d rounds\n",
                frames, kWidth, kHeight, preset.c_str(), static_cast<long long>(bitRate), rounds);
    Result ours, ffmpeg;
    for (int round = 0; round < rounds; ++round) {
        const Result a = runOurs(pictures, frames, preset, bitRate);
        const Result b = runFfmpeg(rawPath, outPath, frames, preset, bitRate);
        // The first round must always be taken, as no time would beat the initial 0 seconds.
        if (round == 0 || a.seconds < ours.seconds) ours = a;
        if (round == 0 || b.seconds < ffmpeg.seconds) ffmpeg = b;
    }
    print("ours", ours);
    print("ffmpeg", ffmpeg);
    std::printf("ratio ours/ffmpeg: %.2f x the frames per second, %.2f x the CPU per frame\n",
                (ours.frames / ours.seconds) / (ffmpeg.frames / ffmpeg.seconds),
                ours.cpuSeconds / ffmpeg.cpuSeconds);
    // rmdir removes only an empty directory, so the files go first.
    std::remove(rawPath.c_str());
    std::remove(outPath.c_str());
    rmdir(dir);

    // 1280x720 at the local rate for it, so that real-time pacing holds on a busy machine.
    constexpr std::int32_t w = 1280, h = 720;
    // The target comes from AdaptiveRate, so --bitrate affects only the comparison with ffmpeg.
    const std::int64_t target = AdaptiveRate::make(false, std::int64_t{w} * h, 60, 0).bitRate;
    std::vector<std::shared_ptr<Nv12Frame>> small;
    for (int i = 0; i < kUnique; ++i) {
        auto frame = std::make_shared<Nv12Frame>(Nv12Frame::make(w, h));
        testing::paintMovingPicture(*frame, i, 8);
        small.push_back(std::move(frame));
    }
    std::printf("\nframe timing, %dx%d, %lld bit/s, %.0f s at 10 to 60 fps per run, rounds alternate\n", w, h,
                static_cast<long long>(target), timingSeconds);
    // Every run is printed, not just the best. With the defaults that is 2 rounds x 2 modes x (12
    // + 1) s, about 52 seconds.
    for (int round = 0; round < rounds; ++round) {
        printTiming("scaledFrameRate",
                    runTiming(X264RateTiming::scaledFrameRate, small, w, h, timingSeconds, preset, target),
                    target);
        printTiming("timestamps",
                    runTiming(X264RateTiming::timestamps, small, w, h, timingSeconds, preset, target),
                    target);
    }
    return 0;
}
