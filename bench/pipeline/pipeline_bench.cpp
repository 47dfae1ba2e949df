// The whole host stream path on a private 1920x1080 Xvfb with a painter moving at 60 fps, each
// figure beside its baseline in the same run:
//  - latency: each stage of the same frames (wait from damage to grab, grab, convert, convert to
//    submission, submission to encoder output, output to the end of the send, the phone's decode)
//    and glass to glass on loopback (a painter draws the time into the picture, the test phone reads
//    it back from what it decoded), for each latency lever against grabbing on a tick;
//  - cost: capture plus encode CPU time per frame of the stream host; baseline: ffmpeg's x11grab with
//    libx264 on the same display with the same preset, tuning, bit rate and VBV buffer; and host
//    latency against the capture handing its pictures straight to the same x264 session;
//  - slow: a phone reading at 2 Mbit/s, per second.
// Rounds alternate, so load from elsewhere falls on every configuration alike.
//   pipeline_bench [--seconds S] [--rounds R] [--preset P] [--sections cost,latency,slow]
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
    CpuRun cpu;                         // the host's CPU per sent frame
    Percentiles latency;                // grab to socket, as the host measured it
    nlohmann::json phone;               // the test phone's report
    nlohmann::json stages;              // the host's per-stage p50/p95/p99 (ms)
    std::vector<nlohmann::json> trace;  // the host's samples, every 100 ms
};

// The stream host with the test phone reading for the given time.
HostRun runHost(const std::string& display, const std::string& preset, int seconds,
                const std::vector<std::string>& hostExtra = {},
                const std::vector<std::string>& phoneExtra = {}) {
    testing::TempDir dir;
    const std::string keyFile = testing::writeKeyFile(dir.file("key"), kKey);
    std::vector<std::string> hostArgs{KESTRUNE_STREAMHOST, "--key-file", keyFile,
                                      "--preset",          preset,       "--summary",
                                      dir.file("summary"), "--trace",    dir.file("trace")};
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
    run.stages = summary["stages"];
    std::ifstream traceIn(dir.file("trace"));
    for (std::string line; std::getline(traceIn, line);) {
        auto sample = nlohmann::json::parse(line, nullptr, false);
        if (!sample.is_discarded()) run.trace.push_back(std::move(sample));
    }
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

// One host configuration for the latency table: the stream host's extra arguments.
struct Lever {
    const char* name;
    std::vector<std::string> hostArgs;
    std::vector<std::string> phoneArgs = {};
};

// CPU per frame of the whole host against ffmpeg's x11grab with libx264 at the same settings, and
// the host's latency against its own capture feeding the session directly; the moving painter over
// the whole screen. Best of the rounds for each, the rounds alternating.
void costTable(const testing::XvfbDisplay& x, const std::string& preset, int seconds, int rounds,
               std::int64_t bitRate) {
    testing::ChildProcess painter({KESTRUNE_PAINTER, "0", "0", std::to_string(kWidth),
                                   std::to_string(kHeight), "ff8000", std::to_string(kFps)},
                                  x.spawnOptions());
    std::this_thread::sleep_for(500ms);
    CpuRun bestHost, bestFfmpeg;
    Percentiles bestLatency{1e9, 1e9, 1e9}, bestBaseline{1e9, 1e9, 1e9};
    std::vector<double> ratios;
    for (int round = 0; round < rounds; ++round) {
        const HostRun run = runHost(x.display(), preset, seconds);
        const CpuRun ff = runFfmpeg(x.display(), preset, seconds, bitRate);
        const Percentiles baseline = runCaptureToEncoder(x.display(), preset, seconds, bitRate);
        if (bestHost.frames == 0 || run.cpu.msPerFrame() < bestHost.msPerFrame()) bestHost = run.cpu;
        if (bestFfmpeg.frames == 0 || ff.msPerFrame() < bestFfmpeg.msPerFrame()) bestFfmpeg = ff;
        if (run.latency.p50 < bestLatency.p50) bestLatency = run.latency;
        if (baseline.p50 < bestBaseline.p50) bestBaseline = baseline;
        ratios.push_back(ff.msPerFrame() > 0 ? run.cpu.msPerFrame() / ff.msPerFrame() : 0);
        std::fprintf(stderr, "cost round %d: host %.2f ms/frame (%.0f frames), ffmpeg %.2f ms/frame\n",
                     round + 1, run.cpu.msPerFrame(), run.cpu.frames, ff.msPerFrame());
    }
    const auto [lo, hi] = std::minmax_element(ratios.begin(), ratios.end());
    std::printf("host latency, grab to socket (ms)      p50 %7.2f  p95 %7.2f  p99 %7.2f\n", bestLatency.p50,
                bestLatency.p95, bestLatency.p99);
    std::printf("  baseline, grab to encoder output     p50 %7.2f  p95 %7.2f  p99 %7.2f\n", bestBaseline.p50,
                bestBaseline.p95, bestBaseline.p99);
    std::printf(
        "capture + encode CPU per frame (ms)    host %6.2f (%.0f frames)  ffmpeg x11grab %6.2f (%.0f frames) "
        " "
        "ratio %.2f (per round %.2f-%.2f)\n",
        bestHost.msPerFrame(), bestHost.frames, bestFfmpeg.msPerFrame(), bestFfmpeg.frames,
        bestFfmpeg.msPerFrame() > 0 ? bestHost.msPerFrame() / bestFfmpeg.msPerFrame() : 0.0, *lo, *hi);
}

// A phone reading at 2 Mbit/s, the stamps over the video-like picture: per second the host's target rate,
// the frames the phone got and the glass-to-glass p50/p95, for each way of holding the socket's
// unsent bytes.
void slowLink(const testing::XvfbDisplay& x, const std::string& preset, int seconds,
              const std::vector<Lever>& levers) {
    testing::ChildProcess stamps(
        {KESTRUNE_STAMP_PAINTER, std::to_string(kWidth), std::to_string(kHeight), std::to_string(kFps)},
        x.spawnOptions());
    testing::ChildProcess moving({KESTRUNE_VIDEO_PAINTER, "0", "64", std::to_string(kWidth),
                                  std::to_string(kHeight - 64), std::to_string(kFps)},
                                 x.spawnOptions());
    std::this_thread::sleep_for(500ms);
    const std::vector<std::string> capped{"--read-rate", "2000000", "--read-stamps"};
    std::printf("phone reading at 2 Mbit/s, stamps over a panning picture with grain (video-like)\n");
    for (const auto& lever : levers) {
        std::vector<std::string> phone = capped;
        phone.insert(phone.end(), lever.phoneArgs.begin(), lever.phoneArgs.end());
        const HostRun run = runHost(x.display(), preset, seconds, lever.hostArgs, phone);
        std::printf(
            "  %s: glass to glass p50 %.1f  p95 %.1f  p99 %.1f ms; host grab to socket p50 %.1f  p99 %.1f "
            "ms\n",
            lever.name, run.phone["stampP50Ms"].get<double>(), run.phone["stampP95Ms"].get<double>(),
            run.phone["stampP99Ms"].get<double>(), run.latency.p50, run.latency.p99);
        std::printf("    %6s %14s %8s %12s %12s\n", "second", "target kbit/s", "frames", "glass p50",
                    "glass p95");
        const auto& perSecond = run.phone["perSecond"];
        for (std::size_t s = 0; s < perSecond.size(); ++s) {
            // The host's target at the end of that second of the phone's.
            double target = 0;
            for (const auto& sample : run.trace)
                if (sample["t"].get<double>() <= double(s + 1)) target = sample["bitRate"].get<double>();
            std::printf("    %6zu %14.0f %8lld %9.1f ms %9.1f ms\n", s, target / 1000,
                        perSecond[s][0].get<long long>(), perSecond[s][1].get<double>(),
                        perSecond[s][2].get<double>());
        }
    }
}

double median(std::vector<double> v) {
    return percentiles(std::move(v)).p50;
}

// Each lever's runs alternate with the others' within every round; a figure is the median over the
// rounds, and the spread of the glass-to-glass p50 over the rounds says how noisy the machine was.
void latencyTable(const testing::XvfbDisplay& x, const std::string& preset, int seconds, int rounds,
                  const std::vector<Lever>& levers) {
    const char* stageNames[] = {"damageToGrab", "grab", "convert", "toEncoder", "encode", "outputToSocket"};
    const char* stageTitles[] = {
        "wait, damage to grab", "grab", "convert", "convert to submit", "submit to output",
        "output to socket"};
    struct Figures {
        std::vector<double> stage[6][3], decode[3], glass[3], host[3], cpu;
    };
    std::vector<Figures> figures(levers.size());
    for (int round = 0; round < rounds; ++round)
        for (std::size_t l = 0; l < levers.size(); ++l) {
            const HostRun run = runHost(x.display(), preset, seconds, levers[l].hostArgs, {"--read-stamps"});
            Figures& f = figures[l];
            for (int s = 0; s < 6; ++s)
                for (int q = 0; q < 3; ++q)
                    f.stage[s][q].push_back(run.stages[stageNames[s]][q].get<double>());
            const char* decodeKeys[] = {"decodeP50Ms", "decodeP95Ms", "decodeP99Ms"};
            const char* glassKeys[] = {"stampP50Ms", "stampP95Ms", "stampP99Ms"};
            for (int q = 0; q < 3; ++q) {
                f.decode[q].push_back(run.phone[decodeKeys[q]].get<double>());
                f.glass[q].push_back(run.phone[glassKeys[q]].get<double>());
            }
            f.host[0].push_back(run.latency.p50);
            f.host[1].push_back(run.latency.p95);
            f.host[2].push_back(run.latency.p99);
            f.cpu.push_back(run.cpu.msPerFrame());
            std::fprintf(stderr, "latency round %d, %s: glass p50 %.1f ms, %.0f frames\n", round + 1,
                         levers[l].name, run.phone["stampP50Ms"].get<double>(), run.cpu.frames);
        }
    std::printf(
        "per stage, p50 / p95 / p99 (ms), median over %d rounds of %d s; stamps over a moving picture\n",
        rounds, seconds);
    std::printf("  %-24s", "stage");
    for (const auto& l : levers) std::printf(" | %-26s", l.name);
    std::printf("\n");
    const auto row = [&](const char* title, auto pick) {
        std::printf("  %-24s", title);
        for (auto& f : figures) {
            auto& v = pick(f);
            std::printf(" | %7.2f %7.2f %7.2f   ", median(v[0]), median(v[1]), median(v[2]));
        }
        std::printf("\n");
    };
    for (int s = 0; s < 6; ++s)
        row(
            stageTitles[s], [s](Figures & f) -> auto& { return f.stage[s]; });
    row(
        "phone decode", [](Figures & f) -> auto& { return f.decode; });
    row(
        "host, grab to socket", [](Figures & f) -> auto& { return f.host; });
    row(
        "glass to glass", [](Figures & f) -> auto& { return f.glass; });
    std::printf("  %-24s", "glass p50, ratio");
    const double base = median(figures[0].glass[0]);
    for (auto& f : figures) std::printf(" | %7.2fx%19s", median(f.glass[0]) / base, "");
    std::printf("\n  %-24s", "glass p50 over rounds");
    for (auto& f : figures) {
        const auto [lo, hi] = std::minmax_element(f.glass[0].begin(), f.glass[0].end());
        std::printf(" | %7.1f-%-7.1f%11s", *lo, *hi, "");
    }
    std::printf("\n  %-24s", "host CPU per frame (ms)");
    for (auto& f : figures) std::printf(" | %7.2f%19s", median(f.cpu), "");
    std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
    int seconds = 10, rounds = 2;
    std::string preset = "superfast";
    std::string sections = "cost,latency,slow";
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--seconds")) seconds = std::max(2, std::atoi(argv[i + 1]));
        if (!std::strcmp(argv[i], "--rounds")) rounds = std::max(1, std::atoi(argv[i + 1]));
        if (!std::strcmp(argv[i], "--preset")) preset = argv[i + 1];
        if (!std::strcmp(argv[i], "--sections")) sections = argv[i + 1];
    }
    const auto wants = [&](const char* s) { return sections.find(s) != std::string::npos; };
    testing::XvfbDisplay x({kWidth, kHeight, false});
    if (!x.ok()) {
        std::fprintf(stderr, "no X display: %s\n", x.error().c_str());
        return 1;
    }
    testing::SpawnOptions paint = x.spawnOptions();
    // The local request's starting rate, which ffmpeg is given too.
    const std::int64_t bitRate = AdaptiveRate::make(false, kWidth * kHeight, kFps, 0).bitRate;
    std::printf("1920x1080 at %d fps, preset %s, %lld kbit/s, %d s per run, %d rounds\n", kFps,
                preset.c_str(), static_cast<long long>(bitRate / 1000), seconds, rounds);
    if (wants("latency")) {
        // The stamps in the top row, a moving picture below them.
        testing::ChildProcess stamps(
            {KESTRUNE_STAMP_PAINTER, std::to_string(kWidth), std::to_string(kHeight), std::to_string(kFps)},
            paint);
        testing::ChildProcess moving({KESTRUNE_PAINTER, "0", "64", std::to_string(kWidth),
                                      std::to_string(kHeight - 64), "ff8000", std::to_string(kFps)},
                                     paint);
        std::this_thread::sleep_for(500ms);
        latencyTable(x, preset, seconds, rounds,
                     {{"before: tick, x264 threads", {"--grab-on", "tick", "--threads", "-1"}},
                      {"on damage, x264 threads", {"--grab-on", "damage", "--threads", "-1"}},
                      {"tick, 4 threads", {"--grab-on", "tick", "--threads", "4"}},
                      {"now: damage, 4 threads", {"--grab-on", "damage", "--threads", "4"}},
                      {"damage, 2 threads", {"--grab-on", "damage", "--threads", "2"}}});
    }
    if (wants("cost")) costTable(x, preset, seconds, rounds, bitRate);
    if (wants("slow"))
        slowLink(
            x, preset, seconds,
            {{"no bound on unsent bytes", {"--low-water", "0"}},
             {"low-water mark 128 KiB (default)", {}},
             {"low-water 16 KiB, send buffer 64 KiB", {"--low-water", "16384", "--send-buffer", "65536"}},
             {"low-water 16 KiB, send buffer 64 KiB, phone queue 16 KiB",
              {"--low-water", "16384", "--send-buffer", "65536"},
              {"--receive-buffer", "16384"}}});
    return 0;
}
