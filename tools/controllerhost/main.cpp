// kestrune-controllerhost --secret-file PATH [--port N] [--display :N] [--listen ADDR]
//                         [--pairing-code-file PATH]
//                         [--remote-access --echo-url URL --probe-target IPV4 --record-folder DIR]
// A whole host for session and pairing tests: the host controller over every real Linux service, on
// a private display, with the session listener on 127.0.0.1 (or ADDR) keyed by the host secret in
// PATH (hex, a file only its owner may read). Nothing points outward: no DNS-SD, settings only in
// memory, and no router unless --remote-access is given; then the router clients use the gateway and
// routers of whatever network namespace the host runs in, the public-address echo and carrier-grade
// probe target given here, and write the host record under DIR.
// Prints "listening PORT" once the listener is ready and the desktop's permissions have been read;
// runs Qt's event loop (the program's main executor) until SIGINT or SIGTERM, then lets go of held
// input and fitted windows and releases the router mappings.
// Without a pairing code the phone is paired already (it holds the secret). With one (six digits in
// a file only its owner may read) the host starts unpaired with that code, later codes are random, a
// pairing window stays open until closed and the decision is asked on standard input. SIGUSR1 forgets
// every phone (then prints "forgot"). The pairing lines of pairing_report.hpp are printed either way.
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>
#include <QGuiApplication>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/linux/linux_host.hpp"
#include "app/settings/host_settings.hpp"
#include "app/settings/memory_settings_store.hpp"
#include "base/key_file.hpp"
#include "base/logger.hpp"
#include "pairing_report.hpp"
#include "platform/linux/qt/qt_executor.hpp"
#include "remote/ip_address.hpp"
#include "session/tcp_socket.hpp"

using namespace kestrune;

namespace {

constexpr const char* kHostID = "00000000-0000-4000-8000-000000000000";
constexpr auto kPermissionWait = std::chrono::seconds(10);

struct Options {
    std::string secretFile;
    std::uint16_t port = 0;
    std::string display;
    std::string listenAddress = "127.0.0.1";
    bool remoteAccess = false;
    std::string echoURL;
    std::optional<std::uint32_t> probeTarget;
    std::string recordFolder;
    std::string pairingCodeFile;
};

std::optional<Options> parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--remote-access") {
            o.remoteAccess = true;
            continue;
        }
        if (i + 1 >= argc) return std::nullopt;
        const std::string v = argv[++i];
        if (a == "--secret-file") {
            o.secretFile = v;
        } else if (a == "--port") {
            char* end = nullptr;
            const long p = std::strtol(v.c_str(), &end, 10);
            if (*end || p < 0 || p > 65535) return std::nullopt;
            o.port = static_cast<std::uint16_t>(p);
        } else if (a == "--display") {
            o.display = v;
        } else if (a == "--listen") {
            o.listenAddress = v;
        } else if (a == "--echo-url") {
            o.echoURL = v;
        } else if (a == "--probe-target") {
            o.probeTarget = strictIPv4(v);
            if (!o.probeTarget) return std::nullopt;
        } else if (a == "--record-folder") {
            o.recordFolder = v;
        } else if (a == "--pairing-code-file") {
            o.pairingCodeFile = v;
        } else {
            return std::nullopt;
        }
    }
    if (o.secretFile.empty()) return std::nullopt;
    // Remote access never uses the build's endpoints here: it needs all three, and they need it.
    if (o.remoteAccess) {
        if (!o.echoURL.starts_with("https://") || !o.probeTarget || o.recordFolder.empty())
            return std::nullopt;
    } else if (!o.echoURL.empty() || o.probeTarget || !o.recordFolder.empty()) {
        return std::nullopt;
    }
    return o;
}

}  // namespace

int main(int argc, char** argv) {
    const auto options = parse(argc, argv);
    if (!options) {
        std::fprintf(
            stderr,
            "usage: kestrune-controllerhost --secret-file PATH [--port N] [--display :N] [--listen ADDR]\n"
            "       [--pairing-code-file PATH]\n"
            "       [--remote-access --echo-url URL --probe-target IPV4 --record-folder DIR]\n");
        return 2;
    }
    auto secret = readKeyFile(options->secretFile);
    if (!secret) {
        std::fprintf(stderr, "controllerhost: %s\n", secret.error().c_str());
        return 2;
    }
    std::optional<std::string> firstCode;
    if (!options->pairingCodeFile.empty()) {
        auto code = readPairingCodeFile(options->pairingCodeFile);
        if (!code) {
            std::fprintf(stderr, "controllerhost: %s\n", code.error().c_str());
            return 2;
        }
        firstCode = std::move(*code);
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

    QtExecutor main;
    LinuxHostOptions hostOptions;
    hostOptions.display = options->display;
    hostOptions.sessionPort = options->port;
    hostOptions.listenAddress = options->listenAddress;
    hostOptions.advertise = false;
    hostOptions.routerMapping = options->remoteAccess;
    if (options->remoteAccess) {
        RemoteAccessEndpoints endpoints;
        endpoints.echoURL = options->echoURL;
        endpoints.carrierProbeTarget = *options->probeTarget;
        endpoints.upnp = UPnPClientConfig::multicast();
        hostOptions.remoteAccessEndpoints = endpoints;
        hostOptions.remoteAccessRecordFolder = options->recordFolder;
    }
    hostOptions.hostName = "Session test host";
    hostOptions.identity = [key = SecureBytes(secret->begin(), secret->end())] {
        return HostIdentity{kHostID, key};
    };
    hostOptions.settings = std::make_shared<MemorySettingsStore>(
        std::map<std::string, nlohmann::json>{{settings_key::pairedDeviceCount, firstCode ? 0 : 1}});
    // The identity lives in memory only, forget-all's too.
    hostOptions.saveIdentity = [](const HostIdentity&) { return true; };
    // The file's code until the first window is open until closed; random ones after it.
    auto code = std::make_shared<std::optional<std::string>>(firstCode);
    firstCode.reset();
    hostOptions.makePairingCode = [code] { return code->value_or(randomPairingCode()); };
    auto host = LinuxHost::open(main, hostOptions);
    if (!host) {
        std::fprintf(stderr, "controllerhost: %s\n", host.error().c_str());
        return 1;
    }
    HostController& controller = (*host)->controller();
    tools::PairingReport pairingReport(controller);
    controller.onFieldChange = [&](std::string_view field) { pairingReport.fieldChanged(field); };
    controller.start();
    if (*code) {
        // Unpaired, the controller opened a window of its own; it is replaced, before its listener
        // is up, by one that stays until closed.
        controller.openPairingWindow({std::chrono::seconds(0), true, true, false});
        code->reset();
    }

    // Phones are told what the desktop allows in their welcome, so the port is announced once the
    // first permission check has answered (or it is given up on).
    const auto deadline = main.now() + kPermissionWait;
    bool announced = false;
    std::function<void()> announce;
    TaskHandle announcer;
    announce = [&] {
        const auto& granted = controller.grantedPermissions();
        const bool ready =
            granted.count(Permission::accessibility) && granted.count(Permission::screenRecording);
        if (controller.deps().server->port() != 0 && (ready || main.now() >= deadline)) {
            std::printf("listening %u\n", static_cast<unsigned>(controller.deps().server->port()));
            std::fflush(stdout);
            announced = true;
            return;
        }
        announcer = main.after(std::chrono::milliseconds(20), announce);
    };
    announce();
    // Forget-all restarts the listener, here on a new port: each later port is announced as well.
    auto server = controller.deps().server;
    server->onPortChange = [&announced, controllerHandler = server->onPortChange](std::uint16_t port) {
        if (controllerHandler) controllerHandler(port);
        if (!announced) return;
        std::printf("listening %u\n", static_cast<unsigned>(port));
        std::fflush(stdout);
    };

    auto stopWatch = main.watch(signalFd, kFdReadable, [&](unsigned) {
        signalfd_siginfo info{};
        if (::read(signalFd, &info, sizeof info) != sizeof info) return;
        if (info.ssi_signo != SIGUSR1) {
            QCoreApplication::quit();
            return;
        }
        controller.forgetAllDevices();
        std::printf("forgot\n");
        std::fflush(stdout);
    });
    qt.exec();
    stopWatch.cancel();
    controller.onFieldChange = nullptr;
    announcer.cancel();
    // The clean-up runs on the loop too (the routers are asked to drop the mappings); it is given at
    // most three seconds.
    (*host)->shutDown([] { QCoreApplication::quit(); });
    QTimer::singleShot(3000, &qt, &QCoreApplication::quit);
    qt.exec();
    host->reset();
    ::close(signalFd);
    return 0;
}
