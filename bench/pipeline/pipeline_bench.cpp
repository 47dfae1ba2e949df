// The whole host stream path on a private 1920x1080 Xvfb with a painter moving at 60 fps, each
// figure beside its baseline in the same run:
//  - host latency, grab to the end of the send on the TLS socket, p50/p95/p99, with the test phone
//    reading; baseline: the same capture handing its pictures straight to the same x264 session,
//    grab to encoder output;
//  - capture plus encode CPU time per frame of the stream host; baseline: ffmpeg's x11grab with
//    libx264 on the same display with the same preset, tuning, bit rate and VBV buffer;
//  - glass to glass on loopback: a painter draws the time into the picture and the test phone reads
//    it back from what it decoded; beside it, the host's own share (grab to socket) of that run.
// Rounds alternate and the best of each is kept, so load from elsewhere falls on both alike.
//   pipeline_bench [--seconds S] [--rounds R] [--preset P]
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "base/poll_executor.hpp"
#include "platform/linux/make_linux_platform.hpp"
#include "streaming/encoding/adaptive_rate.hpp"
#include "streaming/encoding/compression_session.hpp"
#include "support/child_process.hpp"
#include "support/key_file.hpp"
#include "support/xvfb_display.hpp"

extern char** environ;

namespace {

using namespace kestrune;
using namespace std::chrono_literals;

constexpr int kWidth = 1920, kHeight = 1080, kFps = 60;
const std::string kKey = "5a4b3c2d1e0f5a4b3c2d1e0f5a4b3c2d1e0f5a4b3c2d1e0f5a4b3c2d1e0f5a4b";

struct Percentiles {
    double p50 = 0, p95 = 0, p99 = 0;
};

Percentiles percentiles(std::vector<double> v) {
    if (v.empty()) return {};
    std::sort(v.begin(), v.end());
    auto at = [&](double q) {
        return v[std::min(v.size() - 1, std::size_t(q * double(v.size() - 1) + 0.5))];
    };
    return {at(0.5), at(0.95), at(0.99)};
}

double cpuOf(const rusage& r) {
    return double(r.ru_utime.tv_sec + r.ru_stime.tv_sec) +
           double(r.ru_utime.tv_usec + r.ru_stime.tv_usec) * 1e-6;
}

std::vector<std::string> environmentWith(const std::string& display) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "DISPLAY=", 8) != 0) env.emplace_back(*e);
    env.push_back("DISPLAY=" + display);
    return env;
}

pid_t spawn(std::vector<std::string> args, std::vector<std::string> env,
            const std::string& out = "/dev/null") {
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&files, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], &files, nullptr, argv.data(), envp.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&files);
    return pid;
}

struct CpuRun {
    double cpuSeconds = 0;
    double frames = 0;
    double msPerFrame() const { return frames > 0 ? cpuSeconds * 1000 / frames : 0; }
};

struct HostRun {
    CpuRun cpu;            // the host's CPU per sent frame
    Percentiles latency;   // grab to socket, as the host measured it
    nlohmann::json phone;  // the test phone's report
};

// The stream host with the test phone reading for the given time.
HostRun runHost(const std::string& display, const std::string& preset, int seconds,
                const std::vector<std::string>& hostExtra = {},
                const std::vector<std::string>& phoneExtra = {}) {
    testing::TempDir dir;
    const std::string keyFile = testing::writeKeyFile(dir.file("key"), kKey);
    std::vector<std::string> hostArgs{KESTRUNE_STREAMHOST, "--key-file",       keyFile, "--preset", preset,
                                      "--summary",         dir.file("summary")};
    hostArgs.insert(hostArgs.end(), hostExtra.begin(), hostExtra.end());
    const pid_t host = spawn(hostArgs, environmentWith(display), dir.file("out"));
    int port = 0;
    for (int i = 0; i < 500 && port == 0; ++i) {
        std::ifstream in(dir.file("out"));
        std::string word;
        if (!(in >> word >> port) || word != "listening") port = 0;
        if (port == 0) std::this_thread::sleep_for(20ms);
    }
    if (port == 0) {
        std::fprintf(stderr, "the stream host did not listen\n");
        std::exit(1);
    }
    std::vector<std::string> args{KESTRUNE_TESTPHONE,
                                  "stream",
                                  "--host",
                                  "127.0.0.1",
                                  "--port",
                                  std::to_string(port),
                                  "--key-file",
                                  keyFile,
                                  "--width",
                                  std::to_string(kWidth),
                                  "--height",
                                  std::to_string(kHeight),
                                  "--fps",
                                  std::to_string(kFps),
                                  "--seconds",
                                  std::to_string(seconds)};
    args.insert(args.end(), phoneExtra.begin(), phoneExtra.end());
    HostRun run;
    const auto result = testing::runCommand(args, {}, std::chrono::seconds(seconds + 30));
    run.phone = nlohmann::json::parse(result.output, nullptr, false);
    ::kill(host, SIGTERM);
    int status = 0;
    rusage usage{};
    wait4(host, &status, 0, &usage);
    std::ifstream in(dir.file("summary"));
    const auto summary = nlohmann::json::parse(in, nullptr, false);
    if (summary.is_discarded() || run.phone.is_discarded()) {
        std::fprintf(stderr, "the stream host or the phone reported nothing\n");
        std::exit(1);
    }
    run.latency = {summary["latencyP50Ms"], summary["latencyP95Ms"], summary["latencyP99Ms"]};
    run.cpu = {cpuOf(usage), summary["frames"].get<double>()};
    return run;
}

CpuRun runFfmpeg(const std::string& display, const std::string& preset, int seconds, std::int64_t bitRate) {
    // Every setting as the session's (makeSession, X264CompressionSession): maxrate = the rate, the
    // VBV buffer 0.8 x the half second above it that the 1.5 x limit leaves, High without B-frames,
    // a keyframe every 5 s, NV12 in, BT.709 video range.
    const std::string kbit = std::to_string(bitRate / 1000);
    const std::string buffer = std::to_string(bitRate * 4 / 10'000);
    const int frames = seconds * kFps;
    const pid_t pid = spawn({"ffmpeg",
                             "-hide_banner",
                             "-loglevel",
                             "error",
                             "-f",
                             "x11grab",
                             "-framerate",
                             std::to_string(kFps),
                             "-video_size",
                             std::to_string(kWidth) + "x" + std::to_string(kHeight),
                             "-i",
                             display,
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
                             std::to_string(5 * kFps),
                             "-pix_fmt",
                             "nv12",
                             "-colorspace",
                             "bt709",
                             "-color_primaries",
                             "bt709",
                             "-color_trc",
                             "bt709",
                             "-color_range",
                             "tv",
                             "-b:v",
                             kbit + "k",
                             "-maxrate",
                             kbit + "k",
                             "-bufsize",
                             buffer + "k",
                             "-frames:v",
                             std::to_string(frames),
                             "-f",
                             "null",
                             "-"},
                            environmentWith(display));
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "ffmpeg failed\n");
        std::exit(1);
    }
    return {cpuOf(usage), double(frames)};
}

// Runs op and waits (at most 5 s) until it calls its completion, from whichever thread.
void awaitCapture(const std::function<void(CaptureCompletion)>& op) {
    auto state = std::make_shared<std::pair<std::mutex, std::condition_variable>>();
    auto done = std::make_shared<bool>(false);
    op([state, done](std::optional<CaptureError>) {
        std::lock_guard lock(state->first);
        *done = true;
        state->second.notify_all();
    });
    std::unique_lock lock(state->first);
    state->second.wait_for(lock, 5s, [&] { return *done; });
}

// The capture straight into the session: grab to encoder output, no pipeline, no socket.
Percentiles runCaptureToEncoder(const std::string& display, const std::string& preset, int seconds,
                                std::int64_t bitRate) {
    PollExecutor main;
    LinuxPlatformOptions options;
    options.parts = kPlatformMedia;
    options.display = display;
    options.video = X264Options{preset, 0};
    auto platform = makeLinuxPlatform(main, options);
    if (!platform) {
        std::fprintf(stderr, "%s\n", platform.error().c_str());
        std::exit(1);
    }
    ScreenCapture& capture = *platform->capture;
    auto session = makeSession(*platform->videoEncoder, kWidth, kHeight, kFps, bitRate);
    SerialQueue queue("bench.capture");
    std::mutex mutex;
    std::vector<double> latencies;
    int outstanding = 0;
    StreamConfiguration config;
    config.width = kWidth;
    config.height = kHeight;
    config.minimumFrameIntervalTimescale = kFps;
    auto displayID = capture.mainDisplayID();
    auto stream = capture.makeStream(ContentFilter::display(displayID.value_or(0)), config, {});
    if (!session || !stream) {
        std::fprintf(stderr, "no session or stream for the baseline\n");
        std::exit(1);
    }
    (*stream)->addScreenOutput(
        [&](ScreenSample sample) {
            if (sample.status != CaptureFrameStatus::complete || !sample.frame) return;
            {
                std::lock_guard lock(mutex);
                if (outstanding >= 2) return;  // the same two-frame limit as the pipeline
                ++outstanding;
            }
            session->encodeFrame(
                sample.frame, hostTimeMicros(), false,
                [&, grab = sample.frame->grabTimeUs](EncodeStatus, std::shared_ptr<const CompressedSample>) {
                    std::lock_guard lock(mutex);
                    --outstanding;
                    latencies.push_back(double(hostTimeMicros() - grab) / 1000.0);
                });
        },
        queue);
    awaitCapture([&](CaptureCompletion done) { (*stream)->startCapture(std::move(done)); });
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    awaitCapture([&](CaptureCompletion done) { (*stream)->stopCapture(std::move(done)); });
    queue.sync([] {});
    session.reset();
    std::lock_guard lock(mutex);
    return percentiles(latencies);
}

}  // namespace

int main(int argc, char** argv) {
    int seconds = 10, rounds = 2;
    std::string preset = "superfast";
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--seconds")) seconds = std::max(2, std::atoi(argv[i + 1]));
        if (!std::strcmp(argv[i], "--rounds")) rounds = std::max(1, std::atoi(argv[i + 1]));
        if (!std::strcmp(argv[i], "--preset")) preset = argv[i + 1];
    }
    testing::XvfbDisplay x({kWidth, kHeight, false});
    if (!x.ok()) {
        std::fprintf(stderr, "no X display: %s\n", x.error().c_str());
        return 1;
    }
    testing::SpawnOptions paint = x.spawnOptions();
    testing::ChildProcess painter({KESTRUNE_PAINTER, "0", "0", std::to_string(kWidth),
                                   std::to_string(kHeight), "ff8000", std::to_string(kFps)},
                                  paint);
    std::this_thread::sleep_for(500ms);
    // The local request's starting rate, which ffmpeg is given too.
    const std::int64_t bitRate = AdaptiveRate::make(false, kWidth * kHeight, kFps, 0).bitRate;

    CpuRun bestHost, bestFfmpeg;
    Percentiles bestLatency{1e9, 1e9, 1e9}, bestBaseline{1e9, 1e9, 1e9};
    for (int round = 0; round < rounds; ++round) {
        const HostRun run = runHost(x.display(), preset, seconds);
        const CpuRun& host = run.cpu;
        const Percentiles& latency = run.latency;
        const CpuRun ff = runFfmpeg(x.display(), preset, seconds, bitRate);
        const Percentiles baseline = runCaptureToEncoder(x.display(), preset, seconds, bitRate);
        if (bestHost.frames == 0 || host.msPerFrame() < bestHost.msPerFrame()) bestHost = host;
        if (bestFfmpeg.frames == 0 || ff.msPerFrame() < bestFfmpeg.msPerFrame()) bestFfmpeg = ff;
        if (latency.p50 < bestLatency.p50) bestLatency = latency;
        if (baseline.p50 < bestBaseline.p50) bestBaseline = baseline;
        std::fprintf(
            stderr, "round %d: host %.2f ms/frame (%.0f frames), ffmpeg %.2f ms/frame, latency p50 %.2f ms\n",
            round + 1, host.msPerFrame(), host.frames, ff.msPerFrame(), latency.p50);
    }
    // Glass to glass: the painter's clock in the picture, read back by the phone.
    painter.stop();
    testing::ChildProcess stamps(
        {KESTRUNE_STAMP_PAINTER, std::to_string(kWidth), std::to_string(kHeight), std::to_string(kFps)},
        paint);
    std::this_thread::sleep_for(500ms);
    const HostRun glass = runHost(x.display(), preset, seconds, {}, {"--read-stamps"});
    if (glass.phone["stamps"].get<int>() == 0) {
        std::fprintf(stderr, "the phone read no stamps\n");
        return 1;
    }

    // A phone reading at 2 Mbit/s while noise fills most of the screen below the stamps: latency
    // with the socket's unsent bytes bounded (the transport's setting) and without the bound. The
    // host's own figure only covers the hand-over to the kernel; the stamps show the whole way.
    testing::ChildProcess noise({KESTRUNE_NOISE_PAINTER, "0", "64", "1280", "720", std::to_string(kFps)},
                                paint);
    std::this_thread::sleep_for(500ms);
    const std::vector<std::string> capped{"--read-rate", "2000000", "--read-stamps"};
    const HostRun bounded = runHost(x.display(), preset, seconds, {}, capped);
    const HostRun unbounded = runHost(x.display(), preset, seconds, {"--low-water", "0"}, capped);
    noise.stop();

    std::printf("1920x1080 at %d fps, preset %s, %lld kbit/s, %d s per run, best of %d rounds\n", kFps,
                preset.c_str(), static_cast<long long>(bitRate / 1000), seconds, rounds);
    std::printf("host latency, grab to socket (ms)      p50 %7.2f  p95 %7.2f  p99 %7.2f\n", bestLatency.p50,
                bestLatency.p95, bestLatency.p99);
    std::printf("  baseline, grab to encoder output     p50 %7.2f  p95 %7.2f  p99 %7.2f\n", bestBaseline.p50,
                bestBaseline.p95, bestBaseline.p99);
    std::printf(
        "capture + encode CPU per frame (ms)    host %6.2f (%.0f frames)  ffmpeg x11grab %6.2f (%.0f frames) "
        " "
        "ratio %.2f\n",
        bestHost.msPerFrame(), bestHost.frames, bestFfmpeg.msPerFrame(), bestFfmpeg.frames,
        bestFfmpeg.msPerFrame() > 0 ? bestHost.msPerFrame() / bestFfmpeg.msPerFrame() : 0.0);
    const auto& phone = glass.phone;
    std::printf("glass to glass, drawn to decoded (ms)  p50 %7.1f  p95 %7.1f  p99 %7.1f  (%d pictures)\n",
                phone["stampP50Ms"].get<double>(), phone["stampP95Ms"].get<double>(),
                phone["stampP99Ms"].get<double>(), phone["stamps"].get<int>());
    std::printf("  host share of that run, grab to socket p50 %7.2f  p95 %7.2f  p99 %7.2f\n",
                glass.latency.p50, glass.latency.p95, glass.latency.p99);
    std::printf("phone capped at 2 Mbit/s, noise (ms)     host: grab to socket          glass to glass\n");
    for (const auto& [name, run] :
         {std::pair{"unsent bytes bounded", &bounded}, std::pair{"no bound", &unbounded}}) {
        std::printf("  %-22s p50 %7.1f  p99 %7.1f    p50 %7.1f  p99 %7.1f  (%.0f frames)\n", name,
                    run->latency.p50, run->latency.p99, run->phone["stampP50Ms"].get<double>(),
                    run->phone["stampP99Ms"].get<double>(), run->cpu.frames);
    }
    return 0;
}
