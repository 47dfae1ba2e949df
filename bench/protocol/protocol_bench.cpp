// Framing throughput, and control messages coded per second: pointerMove (the most frequent
// message) and an appList of 300 apps (the largest routine one). Each framing figure has a plain
// copy of the same bytes beside it in the same run, made as the framer must: every frame into a
// buffer of its own, allocated for it.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include "protocol/control_message.hpp"
#include "protocol/wire_framer.hpp"

namespace kestrune {
namespace {

// Concatenates count identical encoded frames. Both stream benchmarks ask for 64 of them, so an
// Arg of 16 * 1024 gives a stream of 1 MiB of payload plus 64 headers.
Bytes frameStream(std::size_t payloadSize, std::size_t count) {
    const Bytes payload(payloadSize, 0x5A);
    Bytes stream;
    for (std::size_t i = 0; i < count; ++i) {
        const Bytes frame = encodeFrame(3, payload);
        stream.insert(stream.end(), frame.begin(), frame.end());
    }
    return stream;
}

constexpr std::size_t kHeaderSize = 8;  // kind and length

// Copying each frame's payload out of the stream into a buffer allocated for it, as the framer
// hands every frame out: what framing cannot beat.
void BM_CopyBaseline(benchmark::State& state) {
    const auto payloadSize = static_cast<std::size_t>(state.range(0));
    const Bytes stream = frameStream(payloadSize, 64);
    for (auto _ : state) {
        for (std::size_t at = 0; at < stream.size(); at += kHeaderSize + payloadSize) {
            const auto* from = stream.data() + at + kHeaderSize;
            Bytes payload(from, from + payloadSize);
            benchmark::DoNotOptimize(payload.data());
            benchmark::ClobberMemory();
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * stream.size()));
}
BENCHMARK(BM_CopyBaseline)->Arg(64)->Arg(16 * 1024)->Arg(256 * 1024);

void BM_FramerFeed(benchmark::State& state) {
    const Bytes stream = frameStream(static_cast<std::size_t>(state.range(0)), 64);
    std::size_t frames = 0;
    for (auto _ : state) {
        WireFramer framer;
        for (std::size_t at = 0; at < stream.size(); at += 16384) {
            auto out =
                framer.feed(ByteView(stream).subspan(at, std::min<std::size_t>(16384, stream.size() - at)));
            frames += out->size();
            benchmark::DoNotOptimize(out->data());
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * stream.size()));
    state.counters["frames/s"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_FramerFeed)->Arg(64)->Arg(16 * 1024)->Arg(256 * 1024);

// A header and the payload copied into a buffer allocated for the frame, as encodeFrame returns
// one: what encoding cannot beat.
void BM_EncodeCopyBaseline(benchmark::State& state) {
    const Bytes payload(static_cast<std::size_t>(state.range(0)), 0x5A);
    for (auto _ : state) {
        Bytes frame;
        frame.reserve(kHeaderSize + payload.size());
        frame.insert(frame.end(), kHeaderSize, std::uint8_t{0});
        frame.insert(frame.end(), payload.begin(), payload.end());
        benchmark::DoNotOptimize(frame.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * payload.size()));
}
BENCHMARK(BM_EncodeCopyBaseline)->Arg(64)->Arg(256 * 1024);

void BM_EncodeFrame(benchmark::State& state) {
    const Bytes payload(static_cast<std::size_t>(state.range(0)), 0x5A);
    for (auto _ : state) benchmark::DoNotOptimize(encodeFrame(3, payload));
    // Counts payload bytes only, while BM_FramerFeed counts headers too. At 64-byte payloads that
    // difference matters when the two rates are compared.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * payload.size()));
}
BENCHMARK(BM_EncodeFrame)->Arg(64)->Arg(256 * 1024);

ControlMessage pointerMove() {
    return control::PointerMove{3.5, -1.25};
}

ControlMessage appList300() {
    control::AppList list;
    // The moduli mix the field values: i % 3 sets its flag on 100 entries, i == 7 on one, i % 11
    // on 28, and i % 4 cycles through 0 to 3. The content is the same in each run, so results can
    // be compared.
    for (int i = 0; i < 300; ++i) {
        const std::string id = "org.example.application" + std::to_string(i);
        list.value.push_back({id, "Application " + std::to_string(i), i % 3 == 0, i == 7, i % 11 == 0, i % 4,
                              "icon-" + std::to_string(i * 7919)});
    }
    return list;
}

// The caller builds the message once, so the loop times encode() alone, including the making and
// freeing of its result.
void encodeMessages(benchmark::State& state, const ControlMessage& message) {
    for (auto _ : state) benchmark::DoNotOptimize(message.encode());
    state.counters["messages/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void decodeMessages(benchmark::State& state, const ControlMessage& message) {
    // Encoded once outside the loop, so only decoding is timed.
    const Bytes payload = *message.encode();
    for (auto _ : state) benchmark::DoNotOptimize(ControlMessage::decode(payload));
    state.counters["messages/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    // Multiplying this by messages/s gives the byte rate.
    state.counters["payload bytes"] = static_cast<double>(payload.size());
}

void BM_EncodePointerMove(benchmark::State& state) {
    encodeMessages(state, pointerMove());
}
void BM_DecodePointerMove(benchmark::State& state) {
    decodeMessages(state, pointerMove());
}
void BM_EncodeAppList300(benchmark::State& state) {
    encodeMessages(state, appList300());
}
void BM_DecodeAppList300(benchmark::State& state) {
    decodeMessages(state, appList300());
}
BENCHMARK(BM_EncodePointerMove);
BENCHMARK(BM_DecodePointerMove);
BENCHMARK(BM_EncodeAppList300);
BENCHMARK(BM_DecodeAppList300);

}  // namespace
}  // namespace kestrune

BENCHMARK_MAIN();
