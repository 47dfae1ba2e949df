// kestrune-sessionhost --secret-file PATH [--port N] [--display :N] [--pairing-code-file PATH]
// A host for session tests, until the controller exists: the session listener on 127.0.0.1 keyed by
// the host secret in PATH (hex, a file only its owner may read), and a ClientSession with the real
// desktop services for every phone that connects (input into the display, system actions, volume);
// the newest non-quick phone is the primary one. Prints "listening PORT" once ready; runs until SIGINT
// or SIGTERM. With a pairing code (six digits in a file only its owner may read) a pairing window stays
// open until a phone pairs, the decision is asked on standard input (see pairing_host.hpp), and SIGUSR1
// forgets every paired phone.
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>
#include <QGuiApplication>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/key_file.hpp"
#include "base/logger.hpp"
#include "base/poll_executor.hpp"
#include "pairing_host.hpp"
#include "platform/linux/make_linux_platform.hpp"
#include "remote/network_info.hpp"
#include "session/client_session.hpp"
#include "session/host_server.hpp"
#include "session/screen_streamer_control.hpp"
#include "session/tcp_socket.hpp"
#include "session/tls_transport_factory.hpp"

using namespace kestrune;

namespace {

struct Options {
    std::string secretFile;
    std::uint16_t port = 0;
    std::string display;
    std::string pairingCodeFile;
};

std::optional<Options> parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i], v = argv[i + 1];
        if (a == "--secret-file") {
            o.secretFile = v;
        } else if (a == "--port") {
            char* end = nullptr;
            const long p = std::strtol(v.c_str(), &end, 10);
            if (*end || p < 0 || p > 65535) return std::nullopt;
            o.port = static_cast<std::uint16_t>(p);
        } else if (a == "--display") {
            o.display = v;
        } else if (a == "--pairing-code-file") {
            o.pairingCodeFile = v;
        } else {
            return std::nullopt;
        }
    }
    if (argc % 2 == 0 || o.secretFile.empty()) return std::nullopt;
    return o;
}

// The controller's part, reduced to what sessions need: the list, the primary and the tick.
struct Sessions {
    Executor& main;
    HostServices services;
    std::vector<std::shared_ptr<ClientSession>> all;
    std::shared_ptr<ClientSession> primary;

    void accept(std::shared_ptr<PeerConnection> peer) {
        auto session = ClientSession::create(main, peer, services);
        std::weak_ptr<ClientSession> weak = session;
        peer->onEvent = [weak](const PeerConnection::Event& e) {
            if (auto s = weak.lock()) s->handlePeerEvent(e);
        };
        session->onHello = [this, weak](const std::string& name, bool quick) {
            auto s = weak.lock();
            if (!s || quick) return;
            if (primary && primary != s) primary->replace(name);
            primary = s;
            s->isPrimary = true;
        };
        session->onClose = [this, weak] {
            auto s = weak.lock();
            std::erase(all, s);
            if (primary == s) primary.reset();
        };
        all.push_back(session);
    }
};

}  // namespace

int main(int argc, char** argv) {
    const auto options = parse(argc, argv);
    if (!options) {
        std::fprintf(stderr,
                     "usage: kestrune-sessionhost --secret-file PATH [--port N] [--display :N] "
                     "[--pairing-code-file PATH]\n");
        return 2;
    }
    auto secret = readKeyFile(options->secretFile);
    if (!secret) {
        std::fprintf(stderr, "sessionhost: %s\n", secret.error().c_str());
        return 2;
    }
    ignoreBrokenPipeSignal();
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);  // before any thread starts, so all inherit it
    const int signalFd = signalfd(-1, &stopSignals, SFD_CLOEXEC | SFD_NONBLOCK);
    if (!options->display.empty()) setenv("DISPLAY", options->display.c_str(), 1);
    // Icons are drawn with Qt; no window is ever shown.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QGuiApplication qt(argc, argv);

    PollExecutor main;
    LinuxPlatformOptions platformOptions;
    platformOptions.parts = kPlatformMedia | kPlatformDesktop | kPlatformNetwork;
    platformOptions.display = options->display;
    auto made = makeLinuxPlatform(main, platformOptions);
    if (!made) {
        std::fprintf(stderr, "sessionhost: cannot use the X display: %s\n", made.error().c_str());
        return 1;
    }
    Platform& platform = *made;
    auto fitter = std::make_shared<WindowFitter>(platform.windows, main);
    auto streamer =
        ScreenStreamer::make({main, platform.capture, [fitter] { return fitter->frontmostWindow(); },
                              platform.videoEncoder, platform.audioConverters, nullptr});

    Sessions sessions{main, {}, {}, {}};
    HostServices& s = sessions.services;
    s.injector = InputInjector::create(main, platform.poster);
    s.streamer = std::make_shared<ScreenStreamerControl>(streamer);
    s.audio = std::make_shared<SystemAudio>(platform.audioOutput);
    s.layoutReader =
        std::make_shared<KeyboardLayoutReader>(platform.layouts, main, LanguageCodes::loadSystem());
    s.layoutReader->start();
    s.appMonitor = FrontmostAppMonitor::create(main, platform.workspace);
    s.windowFitter = fitter;
    s.apps = AppCatalog::create(main, platform.workspace, "org.orvellan.quorvale.host");
    s.clipboard = platform.clipboard;
    s.workspace = platform.workspace;
    s.hostInfo = [] {
        HostInfo info;
        info.hostID = "00000000-0000-4000-8000-000000000000";
        info.name = "Session test host";
        info.protocolVersion = kProtocolVersion;
        info.canControl = true;
        info.canCaptureScreen = true;
        return info;
    };
    s.allowsScreenSharing = [] { return true; };
    s.sharesClipboard = [] { return true; };
    s.allowsUnlock = [] { return false; };
    // Media keys, spaces and caps lock on this display; nothing runs a program and no screen is locked.
    s.systemControls = std::make_shared<SystemControls>(
        platform.desktop, nullptr, [](const std::vector<std::string>&) { return false; });
    s.connectionPath = [net = platform.net](const Connection& c) { return connectionPathOf(c, *net); };
    s.isLocalHost = [net = platform.net](std::string_view host) { return isLocal(host, *net); };
    s.capsLock = [d = platform.desktop] { return d->isCapsLockOn().value_or(false); };
    s.isLocked = [] { return std::optional<bool>(false); };
    s.canControl = [] { return true; };
    s.layoutReader->onChange = [&](const KeyboardLayoutInfo& layout) {
        if (sessions.primary) sessions.primary->sendKeyboardLayout(layout);
    };
    s.appMonitor->onChange = [&](const ActiveApp& app) {
        if (sessions.primary) sessions.primary->sendActiveApp(app);
    };

    TLSTransportFactory transport(main, TLSTransportFactory::Options{"127.0.0.1"});
    HostServer::Config config;
    config.sessionPort = options->port;
    auto server = std::make_shared<HostServer>(main, transport, nullptr, config);
    server->onClient = [&](std::shared_ptr<PeerConnection> peer) { sessions.accept(std::move(peer)); };
    server->onPortChange = [](std::uint16_t port) {
        std::printf("listening %u\n", static_cast<unsigned>(port));
        std::fflush(stdout);
    };
    server->start("00000000-0000-4000-8000-000000000000", *secret, "Session test host");
    std::unique_ptr<tools::PairingHost> pairing;
    if (!options->pairingCodeFile.empty()) {
        auto code = readPairingCodeFile(options->pairingCodeFile);
        if (!code) {
            std::fprintf(stderr, "sessionhost: %s\n", code.error().c_str());
            return 2;
        }
        tools::PairingHost::Wiring wiring{
            server, "Session test host",
            HostIdentity{"00000000-0000-4000-8000-000000000000", SecureBytes(secret->begin(), secret->end())},
            *code, [&sessions] {
                for (auto& session : std::vector(sessions.all)) session->close();
            }};
        pairing = std::make_unique<tools::PairingHost>(main, std::move(wiring));
        pairing->open();
    }

    std::function<void()> tick;
    TaskHandle ticker;
    tick = [&] {
        if (sessions.primary) sessions.primary->tick();
        ticker = main.after(std::chrono::seconds(1), tick);
    };
    ticker = main.after(std::chrono::seconds(1), tick);

    auto stopWatch = main.watch(signalFd, kFdReadable, [&](unsigned) {
        signalfd_siginfo info{};
        if (::read(signalFd, &info, sizeof info) != sizeof info) return;
        if (info.ssi_signo == SIGUSR1) {
            if (pairing) pairing->forgetAllDevices();
            return;
        }
        main.stop();
    });
    main.run();
    stopWatch.cancel();
    ticker.cancel();
    for (auto& session : std::vector(sessions.all)) session->close();
    main.runUntil([] { return false; }, std::chrono::milliseconds(50));
    ::close(signalFd);
    return 0;
}
