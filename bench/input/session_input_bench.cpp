// The phone's input through a whole session on a private Xvfb, beside the bare X calls in the same run:
// - a key message sent by a phone over the TLS session on loopback until the KeyPress reaches another
//   client, against a bare xcb_test_fake_input on its own connection;
// - 10,000 characters outside the layout typed from one typeText message, with the longest gap of a
//   1 ms tick on the host's loop while it types, against the same text posted the old way (every
//   chunk at once, the poster waiting for its lent keys on the caller's thread).
#include <benchmark/benchmark.h>
#include <xcb/xtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "base/poll_executor.hpp"
#include "base/utf16.hpp"
#include "integration/input/input_recorder.hpp"
#include "platform/linux/xtest/xtest_event_poster.hpp"
#include "protocol/control_message.hpp"
#include "protocol/transport_parameters.hpp"
#include "services/input/input_injector.hpp"
#include "services/input/text_chunks.hpp"
#include "session/client_session.hpp"
#include "session/host_server.hpp"
#include "session/tls_transport_factory.hpp"
#include "support/xvfb_display.hpp"

namespace {

using namespace kestrune;
using namespace std::chrono_literals;
using Kind = testing::RecordedEvent::Kind;
using Clock = std::chrono::steady_clock;

constexpr int kKeys = 500;
constexpr std::size_t kTypedCharacters = 10'000;

struct Desktop {
    testing::XvfbDisplay xvfb{testing::XvfbOptions{1280, 800, false}};
    std::unique_ptr<testing::InputRecorder> recorder;
    Desktop() {
        if (xvfb.ok()) recorder = std::make_unique<testing::InputRecorder>(xvfb.display());
    }
};

// One display and one recorder serve all the benchmarks here, so each of them clears the recorder
// before it counts events.
Desktop& desktop() {
    static Desktop d;
    return d;
}

// Needs at least one sample, since it indexes the sorted list directly. With 500 keys it reads
// entries 250 and 495.
void report(benchmark::State& state, std::vector<double> micros) {
    std::sort(micros.begin(), micros.end());
    state.counters["p50_us"] = micros[micros.size() / 2];
    state.counters["p99_us"] = micros[micros.size() * 99 / 100];
    state.counters["keys"] = double(micros.size());
}

// A host with one session whose injector posts into the display, and a phone connected to it.
struct SessionRig {
    // Host, session and phone all run on this one executor, so nothing moves unless runUntil is
    // driving it. It is the first member and therefore the last destroyed, after the objects that
    // refer to it.
    PollExecutor executor;
    TLSTransportFactory transport{executor, {"127.0.0.1"}};
    // The server and the phone's connection parameters are both made from these bytes, so the two
    // ends agree.
    Bytes secret = Bytes(32, 0x5a);
    std::shared_ptr<XTestEventPoster> poster;
    std::shared_ptr<HostServer> server;
    std::shared_ptr<ClientSession> session;
    std::shared_ptr<Connection> phone;
    // Set when a step of the constructor fails. The rig is then only partly built, so callers must
    // look here before they send anything.
    std::string error;

    explicit SessionRig(const std::string& display) {
        auto opened = XTestEventPoster::open(executor, display);
        if (!opened) {
            error = opened.error();
            return;
        }
        poster = *opened;
        HostServices services;
        services.injector = InputInjector::create(executor, poster);
        services.hostInfo = [] { return HostInfo{}; };
        server = std::make_shared<HostServer>(executor, transport, nullptr, HostServer::Config{});
        std::optional<std::uint16_t> port;
        server->onPortChange = [&](std::uint16_t p) { port = p; };
        server->onClient = [this, services](std::shared_ptr<PeerConnection> peer) {
            session = ClientSession::create(executor, peer, services);
            // The handlers hold the session weakly. A shared pointer inside the session's own
            // onHello would keep it alive for good.
            std::weak_ptr<ClientSession> weak = session;
            // Passes the peer's events on to the session, which is how the phone's messages reach
            // it.
            peer->onEvent = [weak](const PeerConnection::Event& e) {
                if (auto s = weak.lock()) s->handlePeerEvent(e);
            };
            session->onHello = [weak](const std::string&, bool) {
                // The hello makes this phone the primary one, and the constructor's last wait
                // looks for exactly that flag.
                if (auto s = weak.lock()) s->isPrimary = true;
            };
        };
        server->start("00000000-0000-4000-8000-000000000000", secret, "Bench host");
        executor.runUntil([&] { return port.has_value(); }, 10s);
        if (!port) {
            error = "the host did not listen";
            return;
        }
        phone = transport.makeConnection(makeParameters(secret), {"127.0.0.1", *port});
        bool ready = false;
        phone->setStateHandler(
            [&](ConnectionState s, OptionalNetworkError) { ready |= s == ConnectionState::ready; });
        phone->start();
        // The phone being connected and the host having made its session are separate events, and
        // the hello is sent after waiting for both.
        executor.runUntil([&] { return ready && session; }, 10s);
        ClientHello hello;
        hello.deviceName = "Bench phone";
        hello.protocolVersion = 2;
        send(control::Hello{hello});
        // The session is tested again because the wait before may have run out without one; the
        // error is then reported from here.
        if (!executor.runUntil([&] { return session && session->isPrimary; }, 10s)) error = "no hello";
    }
    void send(const ControlMessage& m) {
        phone->send(1, *m.encode(), [](OptionalNetworkError) {});
    }
};

void BM_PhoneKeyOverTLSSession(benchmark::State& state) {
    auto& d = desktop();
    if (!d.recorder || !d.recorder->ok()) return state.SkipWithError("no private X display");
    SessionRig rig(d.xvfb.display());
    if (!rig.error.empty()) return state.SkipWithError(rig.error.c_str());
    auto& recorder = *d.recorder;
    const auto arrived = [&](Kind kind) {
        // The recorder is asked with a wait of 0 ms, so it only looks and returns. A blocking wait
        // would stop the loop that has to carry the message through TLS to the injector, and the
        // key could never arrive.
        return rig.executor.runUntil(
            [&] { return recorder.waitFor([&](auto& e) { return testing::countKind(e, kind) > 0; }, 0ms); },
            2s);
    };
    std::vector<double> micros;
    for (auto _ : state) {
        for (int i = 0; i < kKeys; ++i) {
            recorder.clear();
            // Taken before the message is encoded, so the figure covers encoding, the trip over
            // loopback, the session's handling and the post to X.
            const auto sent = Clock::now();
            rig.send(control::Key{{0, true}});
            if (!arrived(Kind::keyPress)) return state.SkipWithError("a key press never arrived");
            micros.push_back(
                std::chrono::duration<double, std::micro>(recorder.events().front().received - sent).count());
            rig.send(control::Key{{0, false}});
            // Waits for the release so that it cannot land after the next clear and be read there
            // as the first event.
            arrived(Kind::keyRelease);
        }
    }
    report(state, std::move(micros));
}

void BM_BareXTestKey(benchmark::State& state) {
    auto& d = desktop();
    if (!d.recorder || !d.recorder->ok()) return state.SkipWithError("no private X display");
    auto& recorder = *d.recorder;
    xcb_connection_t* c = xcb_connect(d.xvfb.display().c_str(), nullptr);
    const auto send = [c](std::uint8_t type) {
        xcb_test_fake_input(c, type, 38, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        xcb_flush(c);
    };
    std::vector<double> micros;
    for (auto _ : state) {
        for (int i = 0; i < kKeys; ++i) {
            recorder.clear();
            const auto sent = Clock::now();
            send(XCB_KEY_PRESS);
            // A blocking wait is fine here, because the X server and the recorder need nothing
            // from this thread once the request is flushed.
            if (!recorder.waitForCount(Kind::keyPress, 1, 2s)) return state.SkipWithError("no key press");
            micros.push_back(
                std::chrono::duration<double, std::micro>(recorder.events().front().received - sent).count());
            send(XCB_KEY_RELEASE);
            recorder.waitForCount(Kind::keyRelease, 1, 2s);
        }
    }
    xcb_disconnect(c);
    report(state, std::move(micros));
}

// Characters no US layout has: CJK ideographs (three UTF-8 bytes each), each needing a lent keycode.
std::string textOutsideTheLayout() {
    std::string text;
    for (std::size_t i = 0; i < kTypedCharacters; ++i) {
        // Runs from U+4E00 to U+55CF and repeats after 2000 characters, so the text goes through
        // the range five times. Each character is a single UTF-16 unit.
        const unsigned cp = 0x4E00 + i % 2000;
        // The three bytes carry 4, 6 and 6 bits of the code point: U+4E00 becomes E4 B8 80.
        text += char(0xE0 | (cp >> 12));
        text += char(0x80 | ((cp >> 6) & 0x3F));
        text += char(0x80 | (cp & 0x3F));
    }
    return text;
}

// A 1 ms tick on the loop; its longest gap says how long the loop was held up.
struct Tick {
    explicit Tick(PollExecutor& e) : executor(e) {}
    PollExecutor& executor;
    Clock::time_point last = Clock::now();
    Clock::duration longest{};
    TaskHandle task;
    void start() {
        last = Clock::now();
        schedule();
    }
    void schedule() {
        // The callback uses this object, so the task must be cancelled before the Tick goes away.
        task = executor.after(1ms, [this] {
            const auto now = Clock::now();
            longest = std::max(longest, now - last);
            last = now;
            schedule();
        });
    }
};

// Runs one way of typing and measures until as many key presses as characters have been recorded.
// The type callable only has to start the work; the loop is driven here, with the tick running
// beside it.
template <class Type>
void measureTyping(benchmark::State& state, Type type) {
    auto& d = desktop();
    if (!d.recorder || !d.recorder->ok()) return state.SkipWithError("no private X display");
    SessionRig rig(d.xvfb.display());
    if (!rig.error.empty()) return state.SkipWithError(rig.error.c_str());
    auto& recorder = *d.recorder;
    const std::string text = textOutsideTheLayout();
    for (auto _ : state) {
        recorder.clear();
        Tick tick{rig.executor};
        tick.start();
        // Stamped before type is called, so the cost of handing over the text counts towards the
        // rate.
        const auto start = Clock::now();
        type(rig, text);
        const bool done = rig.executor.runUntil(
            [&] {
                return recorder.waitFor(
                    [](auto& e) { return testing::countKind(e, Kind::keyPress) >= kTypedCharacters; }, 0ms);
            },
            300s);
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        // Cancelled ahead of the check for failure, so the early return is covered too.
        tick.task.cancel();
        if (!done) return state.SkipWithError("the text did not arrive");
        state.counters["chars_per_s"] = double(kTypedCharacters) / seconds;
        state.counters["longest_tick_gap_ms"] =
            std::chrono::duration<double, std::milli>(tick.longest).count();
    }
    // The condition never holds, so the loop runs for the full 300 ms while the poster still
    // exists. The display is shared with the benchmarks that follow.
    rig.executor.runUntil([] { return false; }, 300ms);  // lent keys come back
}

void BM_TypeTextMessageOutsideLayout(benchmark::State& state) {
    measureTyping(state, [](SessionRig& rig, const std::string& text) { rig.send(control::TypeText{text}); });
}

// The way typed text went before: every chunk posted in one call on the loop.
void BM_BlockingUnicodePostsOutsideLayout(benchmark::State& state) {
    measureTyping(state, [](SessionRig& rig, const std::string& text) {
        // The converted text is owned by the task, which runs only later, when measureTyping
        // drives the loop. The rig may be captured by reference because it outlives that run.
        rig.executor.post([&rig, units = utf8ToUtf16(text)] {
            rig.poster->beginTyping();
            // All chunks go out within a single task, so no tick can run between them, and the
            // time they take appears as one gap.
            for (auto chunk : unicodeChunks(units)) rig.poster->postUnicode(chunk);
            rig.poster->endTyping();
        });
    });
}

// Each baseline is registered directly before the session benchmark it is compared with.
BENCHMARK(BM_BareXTestKey)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PhoneKeyOverTLSSession)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BlockingUnicodePostsOutsideLayout)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TypeTextMessageOutsideLayout)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
