// The poll loop on a real executor against a private X server: the permissions it reads through the
// X11 source, and its period while the clipboard's owner does not answer.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <fstream>
#include <iostream>

#include "app/loop_host.hpp"
#include "base/poll_executor.hpp"
#include "platform/linux/probe/socket_self_connector.hpp"
#include "platform/linux/xclipboard/x_clipboard.hpp"
#include "platform/linux/xpermissions/x11_permission_source.hpp"
#include "remote/local_network_probe.hpp"
#include "session/fake_transport.hpp"
#include "support/xvfb_display.hpp"
#include "ui/core/permission_fakes.hpp"

namespace kestrune::testing {
namespace {

using namespace std::chrono_literals;
using P = Permission;

// The clipboard as the session uses it, with each read's start and end noted.
class TimedClipboard final : public Clipboard {
  public:
    struct Read {
        TimePoint started, ended;
        bool answered = false;  // the owner gave its types
    };

    TimedClipboard(Executor& main, std::shared_ptr<Clipboard> inner)
        : main_(main), inner_(std::move(inner)) {}
    std::int64_t changeCount() override { return inner_->changeCount(); }
    std::int64_t write(const std::string& text) override { return inner_->write(text); }
    void read(std::vector<std::string> skipTypes, std::size_t maxBytes,
              std::function<void(ClipboardRead)> done) override {
        const std::size_t i = reads.size();
        reads.push_back({main_.now(), {}, false});
        inner_->read(std::move(skipTypes), maxBytes, [this, i, done = std::move(done)](ClipboardRead r) {
            reads[i].ended = main_.now();
            reads[i].answered = r.types.has_value();
            done(std::move(r));
        });
    }
    std::vector<Read> reads;

  private:
    Executor& main_;
    std::shared_ptr<Clipboard> inner_;
};

// A host on its own X server: the X11 permission source, a probe that tries loopback, the loop.
class X11LoopHost {
  public:
    explicit X11LoopHost(const XvfbOptions& options) : xvfb(options) {}

    void start() {
        loop->onTick = [this](std::int64_t) { tickStarts.push_back(main.now()); };
        host->onCPUSample = [this] { tickEnds.push_back(main.now()); };
        loop->start();
    }

    XvfbDisplay xvfb;
    PollExecutor main;
    X11PermissionSource source{main, xvfb.display()};
    SocketSelfConnector connector{main};
    std::shared_ptr<LocalNetworkProbe> probe = LocalNetworkProbe::create(main, connector, [] {
        return std::vector<LocalInterface>{{"lo", "127.0.0.1", "255.0.0.0", InterfaceKind::loopback}};
    });
    RecordingLauncher launcher;
    std::shared_ptr<LoopHost> host = std::make_shared<LoopHost>(PermissionServices{source, *probe, launcher});
    std::shared_ptr<PollLoop> loop = PollLoop::create(main, host);
    std::vector<TimePoint> tickStarts, tickEnds;
};

TEST(PollLoopX11, AccessibilityIsMissingWithoutXTestAndGrantedWithIt) {
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        PermissionSet expected;
    };
    const Case cases[] = {
        {"no XTEST", {"-extension", "XTEST"}, {P::screenRecording, P::localNetwork}},
        {"XTEST", {}, {P::accessibility, P::screenRecording, P::localNetwork}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        X11LoopHost x({.width = 640, .height = 480, .extraArguments = c.arguments});
        KESTRUNE_REQUIRE_DISPLAY(x.xvfb);
        x.start();
        // Screen recording comes from the same check as accessibility: once it is in, that check ended.
        ASSERT_TRUE(x.main.runUntil(
            [&] {
                return x.host->permissions.granted().contains(P::screenRecording) &&
                       x.probe->state() == LocalNetworkProbe::State::allowed;
            },
            30s));
        const auto seen = x.tickStarts.size();
        ASSERT_TRUE(x.main.runUntil([&] { return x.tickStarts.size() >= seen + 2; }, 30s));
        EXPECT_EQ(x.host->permissions.granted(), c.expected);
    }
}

TEST(PollLoopX11, TheLoopKeepsItsPeriodWhileTheClipboardOwnerIsStopped) {
    // Without XTEST one permission is missing, so the X checks also run every tick.
    X11LoopHost x({.width = 640, .height = 480, .extraArguments = {"-extension", "XTEST"}});
    KESTRUNE_REQUIRE_DISPLAY(x.xvfb);
    auto xclipboard = XClipboard::create(x.main, x.xvfb.display());
    ASSERT_TRUE(xclipboard);
    auto clipboard = std::make_shared<TimedClipboard>(x.main, xclipboard);

    auto connection = std::make_shared<FakeConnection>(&x.main);
    auto peer = PeerConnection::make(connection);
    peer->start();
    connection->report(ConnectionState::ready);
    HostServices services;
    services.clipboard = clipboard;
    services.sharesClipboard = [] { return true; };
    auto session = ClientSession::create(x.main, peer, services);
    ClientHello hello;
    hello.deviceName = "phone";
    hello.isQuickAction = true;  // only welcome: the clipboard is what this test is about
    session->handle(control::Hello{hello});
    session->isPrimary = true;
    x.host->client = session;

    // Every 5 s another program copies and is stopped at once: each copy is a read the session starts
    // and that waits out the reader's limit on its worker.
    TempDir dir;
    std::ofstream(dir.file("text")) << "frozen";
    std::vector<ChildProcess> owners;
    std::vector<std::string> outputs;
    std::function<void()> copyAndStop;
    std::function<void()> stopWhenOwned = [&] {
        std::ifstream in(outputs.back());
        std::string line;
        if (std::getline(in, line) && line == "owned") {
            ::kill(owners.back().pid(), SIGSTOP);
            x.main.after(5s, copyAndStop);
        } else {
            x.main.after(20ms, stopWhenOwned);
        }
    };
    copyAndStop = [&] {
        auto options = x.xvfb.spawnOptions();
        outputs.push_back(dir.file("owner" + std::to_string(owners.size())));
        options.stdoutPath = outputs.back();
        owners.emplace_back(std::vector<std::string>{KESTRUNE_CLIPBOARD_OWNER, dir.file("text")}, options);
        stopWhenOwned();
    };
    copyAndStop();
    x.start();

    constexpr std::size_t kTicks = 30;
    ASSERT_TRUE(x.main.runUntil([&] { return x.tickEnds.size() >= kTicks; }, 120s));
    for (auto& owner : owners) ::kill(owner.pid(), SIGCONT);

    using Ms = std::chrono::duration<double, std::milli>;
    std::vector<double> periods, durations;
    for (std::size_t i = 1; i < kTicks; ++i)
        periods.push_back(Ms(x.tickStarts[i] - x.tickStarts[i - 1]).count());
    for (std::size_t i = 0; i < kTicks; ++i) durations.push_back(Ms(x.tickEnds[i] - x.tickStarts[i]).count());
    const auto [shortest, longest] = std::minmax_element(periods.begin(), periods.end());
    double mean = 0;
    for (double p : periods) mean += p / static_cast<double>(periods.size());
    const double slowestTick = *std::max_element(durations.begin(), durations.end());
    std::size_t stalledReads = 0;
    for (const auto& r : clipboard->reads) stalledReads += !r.answered && r.ended - r.started >= 900ms;
    std::cout << "periods (ms): shortest " << *shortest << ", mean " << mean << ", longest " << *longest
              << "; slowest tick " << slowestTick << " ms; " << clipboard->reads.size() << " reads, "
              << stalledReads << " given up on after the limit; " << owners.size() << " owners stopped\n";

    // The sleep counts from the end of the previous tick, so no period is below one second. The upper
    // bounds are generous because the machine is shared and busy; a tick that waited on the owner
    // would take the reader's whole second.
    EXPECT_GE(*shortest, 1000.0);
    EXPECT_LT(*longest, 1500.0);
    EXPECT_LT(mean, 1100.0);
    EXPECT_LT(slowestTick, 250.0);
    EXPECT_GE(stalledReads, 4u) << "the session did not meet the stopped owners";
    EXPECT_FALSE(x.host->permissions.granted().contains(P::accessibility));
}

}  // namespace
}  // namespace kestrune::testing
