// Decode time and peak memory for a peer's worst 32 MiB control frames, beside the baseline of
// parsing a plain 32 MiB JSON string with the JSON library alone, in the same run. "peak/size" is the
// most heap the decodes held at once (counted by this program's operator new), beyond what was live
// before them, over the payload size.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include "base/json_coding.hpp"
#include "protocol/control_message.hpp"
#include "protocol/hostile_payloads.hpp"
#include "protocol/wire_framer.hpp"

namespace kestrune {
namespace {

// Live heap bytes, counted by the global allocation functions below; peak since the last reset.
std::atomic<std::size_t> liveBytes{0};
std::atomic<std::size_t> peakBytes{0};

std::size_t startPeak() {
    peakBytes = liveBytes.load();
    return liveBytes.load();
}

void reportPeak(benchmark::State& state, std::size_t before, std::size_t size) {
    const std::size_t peak = peakBytes.load();
    state.counters["peak/size"] = static_cast<double>(peak - before) / static_cast<double>(size);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}

void BM_PlainStringBaseline(benchmark::State& state) {
    std::string text(kMaxFramePayload, 'a');
    text.front() = '"';
    text.back() = '"';
    const std::size_t before = startPeak();
    for (auto _ : state) benchmark::DoNotOptimize(nlohmann::json::parse(text));
    reportPeak(state, before, text.size());
}
BENCHMARK(BM_PlainStringBaseline)->Unit(benchmark::kMillisecond);

void BM_DecodeWorst(benchmark::State& state) {
    const auto cases = hostilePayloads(kMaxFramePayload);
    const auto& c = cases.at(static_cast<std::size_t>(state.range(0)));
    state.SetLabel(c.name);
    const std::size_t before = startPeak();
    for (auto _ : state) benchmark::DoNotOptimize(ControlMessage::decode(c.payload));
    reportPeak(state, before, c.payload.size());
}
BENCHMARK(BM_DecodeWorst)->DenseRange(0, 5)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kestrune

// Each block carries its size in front, so that every delete can count it. (GCC takes the malloc and
// free inside replaced allocation functions for a mismatch.)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
namespace {
constexpr std::size_t kHeader = alignof(std::max_align_t);
}

void* operator new(std::size_t size) {
    auto* block = static_cast<unsigned char*>(std::malloc(size + kHeader));
    if (!block) throw std::bad_alloc();
    *reinterpret_cast<std::size_t*>(block) = size;
    const std::size_t live = kestrune::liveBytes.fetch_add(size) + size;
    std::size_t peak = kestrune::peakBytes.load();
    while (live > peak && !kestrune::peakBytes.compare_exchange_weak(peak, live)) {
    }
    return block + kHeader;
}

void operator delete(void* p) noexcept {
    if (!p) return;
    auto* block = static_cast<unsigned char*>(p) - kHeader;
    kestrune::liveBytes.fetch_sub(*reinterpret_cast<std::size_t*>(block));
    std::free(block);
}

void* operator new[](std::size_t size) {
    return operator new(size);
}
void operator delete[](void* p) noexcept {
    operator delete(p);
}
void operator delete(void* p, std::size_t) noexcept {
    operator delete(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    operator delete(p);
}

BENCHMARK_MAIN();
