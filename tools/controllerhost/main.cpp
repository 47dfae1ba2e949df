// kestrune-controllerhost --secret-file PATH [--port N] [--display :N] [--listen ADDR]
//                         [--remote-access --echo-url URL --probe-target IPV4 --record-folder DIR]
// A whole host for session tests: the host controller over every real Linux service, on a private
// display, with the session listener on 127.0.0.1 (or ADDR) keyed by the host secret in PATH (hex, a
// file only its owner may read). Nothing points outward: no DNS-SD, settings only in memory, and no
// router unless --remote-access is given; then the router clients use the gateway and routers of
// whatever network namespace the host runs in, the public-address echo and carrier-grade probe target
// given here, and write the host record under DIR.
// Prints "listening PORT" once the listener is ready and the desktop's permissions have been read;
// runs Qt's event loop (the program's main executor) until SIGINT or SIGTERM, then lets go of held
// input and fitted windows and releases the router mappings.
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
            "       [--remote-access --echo-url URL --probe-target IPV4 --record-folder DIR]\n");
        return 2;
    }
    auto secret = readKeyFile(options->secretFile);
    if (!secret) {
        std::fprintf(stderr, "controllerhost: %s\n", secret.error().c_str());
        return 2;
    }
    ignoreBrokenPipeSignal();
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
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
    // Paired already: the phone holds the secret.
    hostOptions.settings = std::make_shared<MemorySettingsStore>(
        std::map<std::string, nlohmann::json>{{settings_key::pairedDeviceCount, 1}});
    auto host = LinuxHost::open(main, hostOptions);
    if (!host) {
        std::fprintf(stderr, "controllerhost: %s\n", host.error().c_str());
        return 1;
    }
    HostController& controller = (*host)->controller();
    controller.start();

    // Phones are told what the desktop allows in their welcome, so the port is announced once the
    // first permission check has answered (or it is given up on).
    const auto deadline = main.now() + kPermissionWait;
    std::function<void()> announce;
    TaskHandle announcer;
    announce = [&] {
        const auto& granted = controller.grantedPermissions();
        const bool ready =
            granted.count(Permission::accessibility) && granted.count(Permission::screenRecording);
        if (controller.deps().server->port() != 0 && (ready || main.now() >= deadline)) {
            std::printf("listening %u\n", static_cast<unsigned>(controller.deps().server->port()));
            std::fflush(stdout);
            return;
        }
        announcer = main.after(std::chrono::milliseconds(20), announce);
    };
    announce();

    auto stopWatch = main.watch(signalFd, kFdReadable, [](unsigned) { QCoreApplication::quit(); });
    qt.exec();
    stopWatch.cancel();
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
