// Key latency on a private Xvfb: from InputInjector::key to the KeyPress reaching another client,
// beside the same key sent as a bare xcb_test_fake_input on its own connection.
#include <benchmark/benchmark.h>
#include <xcb/xtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "base/poll_executor.hpp"
#include "integration/input/input_recorder.hpp"
#include "platform/linux/make_linux_platform.hpp"
#include "services/input/input_injector.hpp"
#include "support/xvfb_display.hpp"

namespace {

using namespace kestrune;
using Kind = testing::RecordedEvent::Kind;
using Clock = std::chrono::steady_clock;

constexpr int kKeys = 1000;

// The recorder is declared after the display and so is destroyed before it. It stays null when
// Xvfb did not start, which callers must check before they use measure.
struct Desktop {
    testing::XvfbDisplay xvfb{testing::XvfbOptions{1280, 800, false}};
    std::unique_ptr<testing::InputRecorder> recorder;
    Desktop() {
        if (xvfb.ok()) recorder = std::make_unique<testing::InputRecorder>(xvfb.display());
    }
};

Desktop& desktop() {
    // Built on first use and shared by the benchmarks, so Xvfb starts once.
    static Desktop d;
    return d;
}

// Sends kKeys presses through `press`/`release` and reports the press latencies.
template <class Press, class Release>
void measure(benchmark::State& state, Press press, Release release) {
    auto& recorder = *desktop().recorder;
    std::vector<double> micros;
    micros.reserve(kKeys);
    for (auto _ : state) {
        micros.clear();
        for (int i = 0; i < kKeys; ++i) {
            // Cleared before each press, so that a count of 1 can only mean this press.
            recorder.clear();
            const auto sent = Clock::now();
            press();
            if (!recorder.waitForCount(Kind::keyPress, 1, std::chrono::seconds(2))) {
                state.SkipWithError("a key press never arrived");
                return;
            }
            const auto got = recorder.events().front().received;
            micros.push_back(std::chrono::duration<double, std::micro>(got - sent).count());
            release();
            // The release has to arrive before the next clear; a late one could otherwise be the
            // first event of the next round, where front() is taken as the press.
            recorder.waitForCount(Kind::keyRelease, 1, std::chrono::seconds(2));
        }
    }
    std::sort(micros.begin(), micros.end());
    // With 1000 sorted samples, these are the entries at index 500 and 990.
    state.counters["median_us"] = micros[micros.size() / 2];
    state.counters["p99_us"] = micros[micros.size() * 99 / 100];
    state.counters["keys"] = double(micros.size());
}

void BM_InjectorKey(benchmark::State& state) {
    auto& d = desktop();
    if (!d.recorder || !d.recorder->ok()) return state.SkipWithError("no private X display");
    // Declared before the platform and the injector, which were given references to it, so it is
    // destroyed after them.
    PollExecutor executor;
    LinuxPlatformOptions options;
    options.parts = kPlatformInput;
    options.display = d.xvfb.display();
    auto platform = makeLinuxPlatform(executor, options);
    if (!platform) return state.SkipWithError(platform.error().c_str());
    auto injector = InputInjector::create(executor, platform->poster);
    // Nothing runs the executor while measure waits, so this times only what key does within the
    // call itself.
    measure(
        state, [&] { injector->key(0, true); }, [&] { injector->key(0, false); });
}

void BM_RawFakeInput(benchmark::State& state) {
    auto& d = desktop();
    if (!d.recorder || !d.recorder->ok()) return state.SkipWithError("no private X display");
    xcb_connection_t* c = xcb_connect(d.xvfb.display().c_str(), nullptr);
    const auto send = [c](std::uint8_t type) {
        xcb_test_fake_input(c, type, 38, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        // xcb buffers requests, so without the flush the event would stay in this process and the
        // wait would time out.
        xcb_flush(c);
    };
    measure(
        state, [&] { send(XCB_KEY_PRESS); }, [&] { send(XCB_KEY_RELEASE); });
    xcb_disconnect(c);
}

// The raw call runs both before and after the injector, so a drift of the machine shows as a
// difference between its two results.
BENCHMARK(BM_RawFakeInput)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InjectorKey)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawFakeInput)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
