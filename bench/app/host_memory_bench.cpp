// Resident memory of the host program while the test phone streams 1920x1080 at 60 fps from a
// private Xvfb where a picture moves at 60 fps, beside the stream-only host (kestrune-streamhost)
// under the same stream in the same run: what the whole program holds over its stream path. The
// host runs as a paired user's would: its identity in the file store, one phone counted as paired,
// loopback only. With --minutes N the host streams N minutes and its growth per minute is shown.
//   host_memory_bench [--seconds S] [--minutes N]
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "app/host/host_home.hpp"
#include "support/child_process.hpp"
#include "support/key_file.hpp"
#include "support/xvfb_display.hpp"

namespace {

using namespace kestrune;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kWidth = 1920, kHeight = 1080, kFps = 60;
constexpr double kGoalMB = 120;
const std::string kStreamHostKey = "6b5a49382716f5e4d3c2b1a09f8e7d6c5b4a39281706f5e4d3c2b1a09f8e7d6c";

double residentMB(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::strtod(line.c_str() + 6, nullptr) / 1024;
    return 0;
}

struct MemoryRun {
    double idleMB = 0, peakMB = 0, endMB = 0;
    std::vector<double> perMinuteMB;
    nlohmann::json phone;
};

// The phone streams from port for seconds while the host's resident memory is read every second.
MemoryRun stream(pid_t host, int port, const std::string& keyFile, int seconds, const std::string& out) {
    MemoryRun run;
    run.idleMB = residentMB(host);
    testing::SpawnOptions o;
    o.stdoutPath = out;
    testing::ChildProcess phone(
        {KESTRUNE_TESTPHONE, "stream", "--host", "127.0.0.1", "--port", std::to_string(port), "--key-file",
         keyFile, "--width", std::to_string(kWidth), "--height", std::to_string(kHeight), "--fps",
         std::to_string(kFps), "--seconds", std::to_string(seconds)},
        o);
    const auto start = Clock::now();
    auto nextMinute = start + 60s;
    while (phone.running() && Clock::now() < start + std::chrono::seconds(seconds + 60)) {
        std::this_thread::sleep_for(1s);
        if (!phone.running()) break;
        run.peakMB = std::max(run.peakMB, residentMB(host));
        if (Clock::now() >= nextMinute) {
            run.perMinuteMB.push_back(residentMB(host));
            nextMinute += 60s;
        }
    }
    phone.wait(30s);
    run.endMB = residentMB(host);
    run.phone = nlohmann::json::parse(testing::readFile(out), nullptr, false);
    return run;
}

// The host's welcome says it may capture once its first permission check has answered.
bool hostMayCapture(int port, const std::string& keyFile) {
    const auto deadline = Clock::now() + 60s;
    while (Clock::now() < deadline) {
        const auto result =
            testing::runCommand({KESTRUNE_TESTPHONE, "session", "--host", "127.0.0.1", "--port",
                                 std::to_string(port), "--key-file", keyFile, "--wait", "10"},
                                {}, 30s);
        const auto report = nlohmann::json::parse(result.output, nullptr, false);
        if (!report.is_discarded() && report["welcome"].value("canCaptureScreen", false)) return true;
        std::this_thread::sleep_for(500ms);
    }
    return false;
}

void printRow(const char* name, const MemoryRun& r) {
    std::printf("  %-22s %8.1f %8.1f %8.1f %8lld %8lld %8.0f\n", name, r.idleMB, r.peakMB, r.endMB,
                r.phone.value("frames", 0LL), r.phone.value("decoded", 0LL),
                r.phone.value("kbitPerSecond", 0.0));
}

}  // namespace

int main(int argc, char** argv) {
    int seconds = 60, minutes = 0;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i];
        if (a == "--seconds") {
            seconds = std::max(5, std::atoi(argv[i + 1]));
        } else if (a == "--minutes") {
            minutes = std::max(0, std::atoi(argv[i + 1]));
        } else {
            std::fprintf(stderr, "usage: host_memory_bench [--seconds S] [--minutes N]\n");
            return 2;
        }
    }
    testing::XvfbDisplay xvfb(testing::XvfbOptions{kWidth, kHeight, false, {}});
    if (!xvfb.ok()) {
        std::fprintf(stderr, "no X display: %s\n", xvfb.error().c_str());
        return 1;
    }
    testing::ChildProcess painter({KESTRUNE_VIDEO_PAINTER, "0", "0", std::to_string(kWidth),
                                   std::to_string(kHeight), std::to_string(kFps)},
                                  xvfb.spawnOptions());
    testing::TempDir dir;

    // The baseline: the stream path alone, as the stream tests run it.
    MemoryRun baseline;
    {
        const std::string keyFile = testing::writeKeyFile(dir.file("streamhost.key"), kStreamHostKey);
        testing::SpawnOptions o = xvfb.spawnOptions();
        o.stdoutPath = dir.file("streamhost.out");
        testing::ChildProcess streamHost({KESTRUNE_STREAMHOST, "--key-file", keyFile}, o);
        const int port = testing::announcedListeningPort(streamHost, dir.file("streamhost.out"), 30s);
        if (port == 0) {
            std::fprintf(stderr, "the stream host did not listen\n");
            return 1;
        }
        baseline = stream(streamHost.pid(), port, keyFile, seconds, dir.file("baseline.json"));
    }

    testing::HostHome home;
    if (!home.pair()) {
        std::fprintf(stderr, "could not seed the host's identity and settings\n");
        return 1;
    }
    testing::SpawnOptions o = home.spawnOptions(xvfb.spawnOptions());
    o.stderrPath = dir.file("host.err");
    testing::ChildProcess host({KESTRUNE_HOST, "--loopback-only"}, o);
    const auto port = testing::loopbackListeningPort(host.pid(), 60s);
    if (!port || !hostMayCapture(*port, home.keyFile())) {
        std::fprintf(stderr, "the host did not offer a stream:\n%s\n",
                     testing::readFile(dir.file("host.err")).c_str());
        return 1;
    }
    // A few seconds over the minutes, so the last minute's reading falls inside the stream.
    const MemoryRun ours = stream(host.pid(), *port, home.keyFile(), minutes > 0 ? minutes * 60 + 5 : seconds,
                                  dir.file("host.json"));
    ::kill(host.pid(), SIGTERM);
    const auto status = host.wait(30s);
    if (ours.phone.is_discarded() || baseline.phone.is_discarded()) {
        std::fprintf(stderr, "the phone reported nothing\n");
        return 1;
    }

    std::printf(
        "resident memory, 1920x1080 at %d fps to the test phone for %d s (a picture moving at %d fps)\n",
        kFps, minutes > 0 ? minutes * 60 : seconds, kFps);
    std::printf("  %-22s %8s %8s %8s %8s %8s %8s\n", "", "idle MB", "peak MB", "end MB", "frames", "decoded",
                "kbit/s");
    printRow("kestrune-host", ours);
    printRow("baseline, stream only", baseline);
    std::printf("  the host over its stream path: %+.1f MB at the peak; goal under %.0f MB: %s\n",
                ours.peakMB - baseline.peakMB, kGoalMB, ours.peakMB < kGoalMB ? "met" : "NOT met");
    if (minutes > 0 && !ours.perMinuteMB.empty()) {
        std::printf("  by minute (MB):");
        for (double mb : ours.perMinuteMB) std::printf(" %.1f", mb);
        const double growth = ours.perMinuteMB.back() - ours.perMinuteMB.front();
        std::printf("\n  growth from minute 1 to %zu: %+.1f MB (%+.2f MB per minute)\n",
                    ours.perMinuteMB.size(), growth,
                    ours.perMinuteMB.size() > 1 ? growth / double(ours.perMinuteMB.size() - 1) : 0.0);
    }
    std::printf("  the host ended with status %d after SIGTERM\n", status.value_or(-1));
    return 0;
}
