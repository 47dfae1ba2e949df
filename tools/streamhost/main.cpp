// kestrune-streamhost (--key-file PATH | --key-fd N) [--port N] [--display :N] [--preset P] [--trace FILE]
// [--summary FILE]
//                     [--low-water BYTES] [--grab-on damage|tick] [--threads N] [--send-buffer BYTES]
// Streams this X display (and the default PulseAudio sink's monitor) to the phone that connects with
// the key: prints "listening PORT" once ready, runs until SIGINT or SIGTERM, then writes a summary of
// the grab-to-socket latency and the pacing it saw. The trace has one line every 100 ms with the
// capture state (target rate, frames in flight, skips in the current window).
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "base/key_file.hpp"
#include "base/logger.hpp"
#include "base/poll_executor.hpp"
#include "platform/linux/make_linux_platform.hpp"
#include "session/tls_transport_factory.hpp"
#include "stream_host.hpp"

using namespace kestrune;

namespace {

// What the command line chose. An empty optional means the option was not given and is passed on
// as such to StreamHost; the key has no default.
struct Options {
    Bytes key;
    std::optional<std::uint16_t> port;
    std::string display;
    std::string preset = "superfast";
    std::string tracePath;
    std::string summaryPath;
    std::optional<int> lowWater;
    std::optional<int> sendBuffer;
    XGrabPacing pacing = XGrabPacing::onDamage;
    int threads = 0;
};

// Reads the arguments as name and value pairs. An unknown name, a missing value or a number out of
// range gives nullopt, which main answers with the usage text.
std::optional<Options> parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Checked before ++i, so argv[i] below is never read past the last argument.
        if (i + 1 >= argc) return std::nullopt;
        const std::string v = argv[++i];
        std::string keyError;
        // True with an error text means the option was a key option but its key could not be used;
        // false lets the other names be tried.
        if (takeKeyOption(a, v, o.key, keyError)) {
            if (!keyError.empty()) {
                std::fprintf(stderr, "streamhost: %s\n", keyError.c_str());
                return std::nullopt;
            }
        } else if (a == "--port") {
            const long p = std::strtol(v.c_str(), nullptr, 10);
            if (p < 0 || p > 65535) return std::nullopt;
            // 0 leaves the port unset, and StreamHost::start turns an unset port back into 0.
            // After an earlier "--port 5000", a "--port 0" therefore changes nothing.
            if (p > 0) o.port = static_cast<std::uint16_t>(p);
        } else if (a == "--display") {
            o.display = v;
        } else if (a == "--preset") {
            o.preset = v;
        } else if (a == "--trace") {
            o.tracePath = v;
        } else if (a == "--summary") {
            o.summaryPath = v;
        } else if (a == "--grab-on") {
            if (v != "damage" && v != "tick") return std::nullopt;
            o.pacing = v == "tick" ? XGrabPacing::onTick : XGrabPacing::onDamage;
        } else if (a == "--threads") {
            o.threads = static_cast<int>(std::strtol(v.c_str(), nullptr, 10));
            if (o.threads < -1 || o.threads > 64) return std::nullopt;  // -1: x264 chooses
        } else if (a == "--send-buffer") {
            const long bytes = std::strtol(v.c_str(), nullptr, 10);
            // The upper bound of 1073741824 fits an int, so the cast below cannot lose bits.
            if (bytes < 4096 || bytes > (1 << 30)) return std::nullopt;
            o.sendBuffer = static_cast<int>(bytes);
        } else if (a == "--low-water") {
            const long bytes = std::strtol(v.c_str(), nullptr, 10);
            if (bytes < 0 || bytes > (1 << 30)) return std::nullopt;
            o.lowWater = static_cast<int>(bytes);
        } else {
            return std::nullopt;
        }
    }
    if (o.key.empty()) return std::nullopt;
    return o;
}

// Takes microseconds and returns milliseconds, or -1 without samples. The vector is a copy because
// it gets sorted. It picks the sample at the nearest rank and does not interpolate: with 5 samples
// and p = 0.95 the index is 0.95 * 4 + 0.5 = 4.3, cut to 4, the largest.
double percentileMs(std::vector<std::int64_t> v, double p) {
    if (v.empty()) return -1;
    std::sort(v.begin(), v.end());
    const auto index = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
    return static_cast<double>(v[std::min(index, v.size() - 1)]) / 1000.0;
}

const char* levelName(LogLevel level) {
    switch (level) {
        case LogLevel::error:
            return "error";
        case LogLevel::notice:
            return "notice";
        case LogLevel::info:
            return "info";
        case LogLevel::debug:
            return "debug";
    }
    return "";
}

}  // namespace

// Exits with 2 for bad arguments, 1 when the platform or the listener cannot be set up, and 0
// after a stop by signal. Everything after main.run() happens once streaming has been stopped.
int main(int argc, char** argv) {
    const auto options = parse(argc, argv);
    if (!options) {
        std::fprintf(stderr,
                     "usage: kestrune-streamhost (--key-file PATH | --key-fd N) [--port N] [--display :N] "
                     "[--preset P] "
                     "[--trace FILE] [--summary FILE] [--low-water BYTES] [--grab-on damage|tick] "
                     "[--threads N] [--send-buffer BYTES]\n");
        return 2;
    }
    // A write to a socket or pipe whose reader has gone then fails with EPIPE instead of ending
    // the process.
    std::signal(SIGPIPE, SIG_IGN);
    setLogSink([](const LogRecord& r) {
        // The sizes are passed as precisions, so the texts need no terminating zero.
        std::fprintf(stderr, "%.*s %s: %.*s\n", static_cast<int>(r.category.size()), r.category.data(),
                     levelName(r.level), static_cast<int>(r.message.size()), r.message.data());
    });
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);  // before any thread starts, so all inherit it
    // signalfd delivers only signals that are blocked, hence the mask first. Non-blocking mode
    // lets the handler below read until nothing is left.
    const int signalFd = signalfd(-1, &stopSignals, SFD_CLOEXEC | SFD_NONBLOCK);

    PollExecutor main;
    TLSTransportFactory transport(main, TLSTransportFactory::Options{"127.0.0.1"});
    LinuxPlatformOptions platformOptions;
    platformOptions.parts = kPlatformMedia;
    platformOptions.display = options->display;
    platformOptions.video = X264Options{options->preset, options->threads};
    platformOptions.capturePacing = options->pacing;
    auto platform = makeLinuxPlatform(main, platformOptions);
    if (!platform) {
        std::fprintf(stderr, "streamhost: %s\n", platform.error().c_str());
        return 1;
    }
    auto streamer = ScreenStreamer::make(
        {main, platform->capture, nullptr, platform->videoEncoder, platform->audioConverters, nullptr});
    // The streamer is shared: the host starts and stops it, while the sampler below inspects it.
    auto host =
        StreamHost::make({main, transport, streamer}, {options->key, options->lowWater, options->sendBuffer});
    // Set before start(), so that a port reported during that call is not missed.
    host->onListening = [](std::uint16_t port) {
        std::printf("listening %u\n", static_cast<unsigned>(port));
        std::fflush(stdout);
    };
    if (!host->start(options->port)) {
        std::fprintf(stderr, "streamhost: cannot listen\n");
        return 1;
    }

    std::ofstream trace;
    if (!options->tracePath.empty()) trace.open(options->tracePath);
    std::int64_t maxFramesInFlight = 0;
    std::int64_t skips = 0;
    double lastWindow = -1;
    std::int64_t lastSkipped = 0;
    const double began = mediaTimeSeconds();
    std::function<void()> sample;
    TaskHandle sampler;
    sample = [&] {
        streamer->inspectVideo([&](const ScreenStreamer::VideoState& v) {
            // A maximum over the 100 ms samples, so a shorter peak can be missed; StreamHost's
            // maxSendsInFlight is updated at each video send instead.
            maxFramesInFlight = std::max(maxFramesInFlight, v.framesInFlight);
            // Skips reset with each rate window: count what each window showed at its last look.
            if (v.rate.windowStart != lastWindow) {
                lastWindow = v.rate.windowStart;
                lastSkipped = 0;
            }
            // Adds just the growth since the last look. Samples of 2 and 5 in one window and 1 in
            // the next add 2, 3 and 1, which makes 6.
            skips += v.rate.skipped - lastSkipped;
            lastSkipped = v.rate.skipped;
            if (trace.is_open()) {
                trace << "{\"t\":" << (mediaTimeSeconds() - began) << ",\"bitRate\":" << v.rate.bitRate
                      << ",\"framesInFlight\":" << v.framesInFlight << ",\"skipped\":" << v.rate.skipped
                      << ",\"captured\":" << v.stats.captured << "}\n";
                // Flushed per line, so the trace can be followed while the host runs and keeps its
                // lines if the process is killed.
                trace.flush();
            }
        });
        // Each run schedules the next one. The lambda refers to itself and to these locals by
        // reference, so they must outlive the last run.
        sampler = main.after(std::chrono::milliseconds(100), sample);
    };
    sampler = main.after(std::chrono::milliseconds(100), sample);

    auto signals = main.watch(signalFd, kFdReadable, [&](unsigned) {
        signalfd_siginfo info{};
        // Takes all pending signals, since a record left unread would keep the descriptor
        // readable. The loop ends when read returns -1.
        while (::read(signalFd, &info, sizeof info) == sizeof info) {
        }
        // Sampling ends first. The executor is stopped from the completion of host->stop, because
        // the streamer's stop operation still needs it running.
        sampler.cancel();
        host->stop([&] { main.stop(); });
    });
    main.run();
    signals.cancel();

    const auto m = host->measures();
    std::string stages;
    for (int s = 0; s < StreamHost::stageCount; ++s) {
        char one[160];
        // One JSON member per stage with its p50, p95 and p99 in milliseconds, and a comma before
        // each but the first. A stage that was never measured shows -1.000 three times.
        std::snprintf(one, sizeof one, "%s\"%s\":[%.3f,%.3f,%.3f]", s ? "," : "", StreamHost::kStageNames[s],
                      percentileMs(m.stagesUs[s], 0.50), percentileMs(m.stagesUs[s], 0.95),
                      percentileMs(m.stagesUs[s], 0.99));
        stages += one;
    }
    char line[1024];
    // "frames" counts the latency samples: sent video frames with a grab time, failed sends
    // included. The maximum is the percentile at 1.0, whose index always lands on the last sorted
    // sample.
    std::snprintf(
        line, sizeof line,
        "{\"stages\":{%s},\"frames\":%zu,\"latencyP50Ms\":%.2f,\"latencyP95Ms\":%.2f,\"latencyP99Ms\":%.2f,"
        "\"latencyMaxMs\":%.2f,\"maxSendsInFlight\":%lld,\"maxFramesInFlight\":%lld,\"skips\":%lld,"
        "\"failedSends\":%lld}\n",
        stages.c_str(), m.latencyUs.size(), percentileMs(m.latencyUs, 0.50), percentileMs(m.latencyUs, 0.95),
        percentileMs(m.latencyUs, 0.99), percentileMs(m.latencyUs, 1.0),
        static_cast<long long>(m.maxSendsInFlight), static_cast<long long>(maxFramesInFlight),
        static_cast<long long>(skips), static_cast<long long>(m.failedSends));
    if (!options->summaryPath.empty()) {
        std::ofstream(options->summaryPath) << line;
    } else {
        std::fputs(line, stdout);
    }
    // The measures were copied above, so the host can go now. The condition below is never true,
    // so the executor runs for the full 50 ms and can finish tasks that the teardown left behind.
    host.reset();
    streamer.reset();
    main.runUntil([] { return false; }, std::chrono::milliseconds(50));
    setLogSink(nullptr);
    ::close(signalFd);
    return 0;
}
