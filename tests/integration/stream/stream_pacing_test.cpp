// Pacing over the real connection: a window of noise makes the encoder use its whole budget, and
// the test phone reads through a 2 Mbit/s cap (its receive window kept small, as on a slow link).
// The host's trace shows frames in flight, skips and the target rate every 100 ms.
#include <gtest/gtest.h>

#include "stream_processes.hpp"
#include "support/xvfb_display.hpp"

namespace kestrune {
namespace {

using testing::ChildProcess;
using testing::runPhone;
using testing::StreamHostProcess;
using testing::XvfbDisplay;

constexpr std::int64_t kLocalCeiling = 4'000'000;  // 1280x720 at 30 fps, local
constexpr std::int64_t kLocalFloor = 1'500'000;

struct NoiseDesktop {
    NoiseDesktop() : x({1280, 720, false}) {
        if (!x.ok()) return;
        painter = ChildProcess({KESTRUNE_NOISE_PAINTER, "0", "0", "1280", "720", "30"}, x.spawnOptions());
    }
    XvfbDisplay x;
    ChildProcess painter;
};

// Seconds from the first captured frame in the trace to the first entry where pred holds; -1 if never.
template <class Pred>
double secondsUntil(const std::vector<nlohmann::json>& trace, Pred pred) {
    double start = -1;
    for (const auto& t : trace) {
        if (start < 0 && t["captured"].get<std::int64_t>() > 0) start = t["t"].get<double>();
        if (start >= 0 && pred(t)) return t["t"].get<double>() - start;
    }
    return -1;
}

TEST(StreamPacing, ASlowReaderIsPacedAndTheRateStepsDownToItsFloor) {
    NoiseDesktop desktop;
    KESTRUNE_REQUIRE_DISPLAY(desktop.x);
    StreamHostProcess host(desktop.x.spawnOptions());
    ASSERT_GT(host.port(), 0) << host.log();
    const auto report = runPhone(host.port(), {"--read-rate", "2000000"}, 10);
    ASSERT_FALSE(report.is_discarded()) << host.log();
    const auto summary = host.stop();
    ASSERT_FALSE(summary.is_discarded()) << host.log();
    const auto trace = host.trace();

    EXPECT_EQ(report["decodeErrors"], 0) << report;
    EXPECT_LE(summary["maxFramesInFlight"], 2) << summary;
    EXPECT_LE(summary["maxSendsInFlight"], 2) << summary;
    EXPECT_GT(summary["skips"], 0) << summary;
    // 4.0 -> 2.8 -> 1.96 -> 1.5 Mbit/s: three lowering windows, a second or two each.
    const double toFloor = secondsUntil(trace, [](const auto& t) { return t["bitRate"] == kLocalFloor; });
    EXPECT_GE(toFloor, 0) << summary;
    EXPECT_LE(toFloor, 7.0) << summary;
    // Latency is bounded by the few frames the socket may hold, not growing with the backlog: a
    // queue that kept every frame would be seconds behind by the end of the run.
    EXPECT_LT(summary["latencyP99Ms"].get<double>(), 3000.0) << summary;
    // The cap held: 2 Mbit/s, plus what the socket buffers held when the phone started reading.
    EXPECT_LT(report["kbitPerSecond"].get<double>(), 2600.0) << report;
    std::printf("slow reader: %s, floor after %.1f s\n", summary.dump().c_str(), toFloor);
}

TEST(StreamPacing, AFastReaderKeepsTheRateNearItsTarget) {
    NoiseDesktop desktop;
    KESTRUNE_REQUIRE_DISPLAY(desktop.x);
    StreamHostProcess host(desktop.x.spawnOptions());
    ASSERT_GT(host.port(), 0) << host.log();
    const auto report = runPhone(host.port(), {}, 6);
    ASSERT_FALSE(report.is_discarded()) << host.log();
    const auto summary = host.stop();
    const auto trace = host.trace();

    std::int64_t lowest = kLocalCeiling;
    for (const auto& t : trace) lowest = std::min(lowest, t["bitRate"].get<std::int64_t>());
    EXPECT_GE(lowest, kLocalCeiling * 7 / 10) << summary;  // at most one step down, and back
    EXPECT_GT(report["kbitPerSecond"].get<double>(), 0.6 * kLocalCeiling / 1000) << report;
    EXPECT_LE(summary["maxSendsInFlight"], 2) << summary;
    EXPECT_EQ(report["decodeErrors"], 0) << report;
}

}  // namespace
}  // namespace kestrune
