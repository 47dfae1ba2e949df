#include "app/linux/linux_host.hpp"

#include <limits.h>
#include <stdlib.h>

#include <atomic>

#include "app/controller/host_name.hpp"
#include "app/controller/live_ports.hpp"
#include "app/controller/live_session.hpp"
#include "app/controller/logging_stand_ins.hpp"
#include "app/linux/linux_login_item.hpp"
#include "app/linux/linux_remote_access_environment.hpp"
#include "app/linux/linux_update_checker.hpp"
#include "app/settings/json_settings_file.hpp"
#include "app/shell/install_location.hpp"
#include "base/logger.hpp"
#include "base/serial_queue.hpp"
#include "pairing/terminal_pairing_confirmation.hpp"
#include "platform/linux/avahi/avahi_advertiser.hpp"
#include "platform/linux/ewmh_apps/ewmh_workspace.hpp"
#include "platform/linux/ffmpeg/aac_converter.hpp"
#include "platform/linux/logind/logind_idle_inhibitor.hpp"
#include "platform/linux/logind/logind_session_lock.hpp"
#include "platform/linux/mpris/mpris_media_players.hpp"
#include "platform/linux/net/linux_net_source.hpp"
#include "platform/linux/power_supply/sysfs_power_source.hpp"
#include "platform/linux/probe/socket_self_connector.hpp"
#include "platform/linux/pulse_volume/pulse_audio_output.hpp"
#include "platform/linux/secrets/user_secret_store.hpp"
#include "platform/linux/settings/command_settings_launcher.hpp"
#include "platform/linux/system_files/proc_system_load.hpp"
#include "platform/linux/system_files/sysfs_hardware_info.hpp"
#include "platform/linux/x11windows/x11_window_system.hpp"
#include "platform/linux/x264/x264_video_encoder.hpp"
#include "platform/linux/xcapture/xcb_screen_capture.hpp"
#include "platform/linux/xclipboard/x_clipboard.hpp"
#include "platform/linux/xdg/app_launcher.hpp"
#include "platform/linux/xkb/xkb_layout_source.hpp"
#include "platform/linux/xpermissions/x11_permission_source.hpp"
#include "platform/linux/xsystem/x_desktop_controls.hpp"
#include "platform/linux/xtest/xtest_event_poster.hpp"
#include "remote/local_interface.hpp"
#include "remote/local_network_probe.hpp"
#include "remote/network_info.hpp"
#include "session/screen_streamer_control.hpp"
#include "session/tls_transport_factory.hpp"

namespace kestrune {

namespace {

// The session's lock state as the host state reads it: the last answer, with a new question asked on
// a queue of its own, because logind and the screen savers answer over D-Bus.
class LockStateCache {
  public:
    explicit LockStateCache(std::shared_ptr<SessionLock> lock) : lock_(std::move(lock)) {}
    std::optional<bool> read() {
        if (!state_->asking.exchange(true))
            queue_->async([lock = lock_, state = state_] {
                const auto locked = lock->isLocked();
                state->answer.store(locked ? (*locked ? 1 : 0) : -1);
                state->asking.store(false);
            });
        const int answer = state_->answer.load();
        if (answer < 0) return std::nullopt;
        return answer == 1;
    }

  private:
    struct State {
        std::atomic<int> answer{-1};
        std::atomic<bool> asking{false};
    };
    std::shared_ptr<SessionLock> lock_;
    std::shared_ptr<State> state_ = std::make_shared<State>();
    std::shared_ptr<SerialQueue> queue_ = std::make_shared<SerialQueue>("org.orvellan.quorvale.lockstate");
};

}  // namespace

struct LinuxHost::Parts {
    explicit Parts(Executor& m) : main(m) {}
    Executor& main;
    std::unique_ptr<TLSTransportFactory> transport;
    std::unique_ptr<AvahiAdvertiser> advertiser;
    std::unique_ptr<SecretStore> secrets;
    std::shared_ptr<XTestEventPoster> poster;
    std::shared_ptr<XDesktopControls> desktop;
    std::shared_ptr<LogindSessionLock> sessionLock;
    std::shared_ptr<XkbLayoutSource> layouts;
    std::shared_ptr<X11WindowSystem> windows;
    std::shared_ptr<XClipboard> clipboard;
    std::shared_ptr<EwmhWorkspace> workspace;
    std::shared_ptr<ScreenStreamer> streamer;
    std::unique_ptr<LinuxNetSource> net;
    // The router clients, the address echo and the host record's store.
    std::unique_ptr<LinuxRemoteAccessEnvironment> remoteEnvironment;
    std::shared_ptr<MacSystemInfo> systemInfo;
    std::shared_ptr<NowPlayingReader> nowPlaying;
    std::shared_ptr<KeepAwake> keepAwake;
    std::shared_ptr<X11PermissionSource> permissionSource;
    std::unique_ptr<SocketSelfConnector> selfConnector;
    std::shared_ptr<LocalNetworkProbe> probe;
    std::unique_ptr<CommandSettingsLauncher> settingsLauncher;
    std::shared_ptr<UpdateChecker> updates;
    std::shared_ptr<HostPanel> setupWindow;
    HostDeps deps;
};

LinuxHost::LinuxHost(std::unique_ptr<Parts> parts) : parts_(std::move(parts)) {
    controller_ = HostController::create(parts_->deps);
    std::weak_ptr<HostController> weak = controller_;
    parts_->permissionSource->onChange = [weak] {
        if (auto c = weak.lock()) c->refreshPermissions();
    };
}

LinuxHost::~LinuxHost() {
    for (const auto& session : std::vector(controller_->sessions())) session->close();
}

HostPanel& LinuxHost::setupWindow() {
    return *parts_->setupWindow;
}

void LinuxHost::shutDown(std::function<void()> done) {
    parts_->deps.services.injector->releaseAll();
    for (const auto& session : std::vector(controller_->sessions())) session->close();
    // Done once the windows are back and the routers were asked to drop the mappings.
    auto remaining = std::make_shared<int>(2);
    auto one = [remaining, done = std::move(done)] {
        if (--*remaining == 0 && done) done();
    };
    parts_->deps.services.windowFitter->restoreAll(std::nullopt, one);
    controller_->releaseRemoteAccess(one);
}

Expected<std::unique_ptr<LinuxHost>, std::string> LinuxHost::open(Executor& main, LinuxHostOptions options) {
    auto p = std::make_unique<Parts>(main);
    const std::string& display = options.display;
    auto poster = XTestEventPoster::open(main, display.empty() ? std::nullopt : std::optional(display));
    auto desktop = XDesktopControls::open(display.empty() ? std::nullopt : std::optional(display));
    if (!poster) return unexpected(poster.error());
    if (!desktop) return unexpected(desktop.error());
    p->poster = *poster;
    p->desktop = *desktop;
    p->layouts = XkbLayoutSource::connect(main, display);
    p->windows = std::shared_ptr<X11WindowSystem>(X11WindowSystem::connect(main, display));
    p->clipboard = XClipboard::create(main, display);
    if (!p->layouts || !p->windows || !p->clipboard)
        return unexpected(std::string("cannot use the X display"));
    p->workspace = EwmhWorkspace::create(main, {display});
    p->sessionLock = std::make_shared<LogindSessionLock>();

    HostDeps& d = p->deps;
    HostServices& s = d.services;
    d.main = &main;

    // In the controller's field order: server, injector, streamer, audio, layout, front app, fitter,
    // apps, port mapper, CPU, keep-awake, updates.
    p->transport =
        std::make_unique<TLSTransportFactory>(main, TLSTransportFactory::Options{options.listenAddress});
    if (options.advertise) p->advertiser = std::make_unique<AvahiAdvertiser>(main);
    HostServer::Config config;
    config.sessionPort = options.sessionPort;
    d.server = std::make_shared<LiveServer>(
        std::make_shared<HostServer>(main, *p->transport, p->advertiser.get(), config));
    s.injector = InputInjector::create(main, p->poster);
    auto fitter = std::make_shared<WindowFitter>(p->windows, main);
    p->streamer = ScreenStreamer::make(
        {main, std::make_shared<XcbScreenCapture>(XcbCaptureOptions::forDisplay(display)),
         [fitter] { return fitter->frontmostWindow(); },
         std::make_shared<X264VideoEncoder>(X264Options{"superfast", 0}),
         std::make_shared<AacConverterFactory>(), nullptr});
    s.streamer = std::make_shared<ScreenStreamerControl>(p->streamer);
    s.audio = std::make_shared<SystemAudio>(std::make_shared<PulseAudioOutput>(main));
    s.layoutReader = std::make_shared<KeyboardLayoutReader>(p->layouts, main, LanguageCodes::loadSystem());
    s.appMonitor = FrontmostAppMonitor::create(main, p->workspace);
    s.windowFitter = fitter;
    s.apps = AppCatalog::create(main, p->workspace, std::string(kLogSubsystem));
    s.clipboard = p->clipboard;
    s.workspace = p->workspace;
    s.capsLock = [desktopControls = p->desktop] { return desktopControls->isCapsLockOn().value_or(false); };
    s.isLocked = [cache = std::make_shared<LockStateCache>(p->sessionLock)] { return cache->read(); };

    p->net = std::make_unique<LinuxNetSource>();
    // The local-network gate of remote access and unlock: unset, every phone would be refused.
    s.connectionPath = [net = p->net.get()](const Connection& c) { return connectionPathOf(c, *net); };
    s.isLocalHost = [net = p->net.get()](std::string_view host) { return isLocal(host, *net); };
    if (options.routerMapping)
        p->remoteEnvironment = makeLinuxRemoteAccessEnvironment(main, options.remoteAccessEndpoints,
                                                                options.remoteAccessRecordFolder);
    if (p->remoteEnvironment) {
        d.makeRemoteAccess = [environment = p->remoteEnvironment.get()](RemoteAccessOwner owner) {
            return std::make_shared<LiveRemoteAccess>(makeLinuxRemoteAccess(*environment, std::move(owner)));
        };
    } else {
        if (options.routerMapping)
            hostLog().error("Remote access is off: the build's endpoint settings are unusable");
        d.makeRemoteAccess = [](RemoteAccessOwner owner) {
            return std::make_shared<NoRemoteAccess>(std::move(owner));
        };
    }
    p->systemInfo =
        MacSystemInfo::create(main, {std::make_shared<ProcSystemLoad>(), std::make_shared<SysfsPowerSource>(),
                                     std::make_shared<SysfsHardwareInfo>()});
    p->nowPlaying = std::make_shared<NowPlayingReader>(main, std::make_shared<MprisMediaPlayers>());
    d.status = std::make_shared<LiveStatusSources>(p->systemInfo, p->nowPlaying, p->workspace);
    p->keepAwake = std::make_shared<KeepAwake>(std::make_shared<SysfsPowerSource>(),
                                               std::make_shared<LogindIdleInhibitor>());
    d.keepAwake = std::make_shared<LivePowerKeeper>(p->keepAwake);
    if (options.checksForUpdates) p->updates = makeLinuxUpdateChecker(main);
    d.updates = p->updates;
    d.confirmation = options.confirmation ? options.confirmation : TerminalPairingConfirmation::create(main);
    d.permissionGuide = std::make_shared<LoggingPanel>("permission guide");
    d.codePanel = std::make_shared<LoggingPanel>("pairing code panel");
    d.interfaces = [net = p->net.get()] { return LocalInterface::all(*net); };
    d.makePairingCode = options.makePairingCode;

    d.makeSession = LiveSession::factory(main);
    d.makeSystemControls = [desktopControls = p->desktop, lock = p->sessionLock] {
        return std::make_shared<SystemControls>(desktopControls, lock,
                                                [](const std::vector<std::string>& argv) {
                                                    return xdg::launchDetached({argv, {}, {}, {}});
                                                });
    };
    p->permissionSource = std::make_shared<X11PermissionSource>(main, display);
    p->selfConnector = std::make_unique<SocketSelfConnector>(main);
    p->probe = LocalNetworkProbe::create(main, *p->selfConnector,
                                         [net = p->net.get()] { return LocalInterface::all(*net); });
    p->settingsLauncher = std::make_unique<CommandSettingsLauncher>();
    d.permissions = std::make_shared<LivePermissions>(*p->permissionSource, *p->probe, *p->settingsLauncher);
    d.settings = options.settings ? options.settings
                                  : std::make_shared<JsonSettingsFile>(JsonSettingsFile::defaultFolder());
    p->setupWindow =
        options.setupWindow ? options.setupWindow : std::make_shared<LoggingPanel>("setup window");
    // Where the program is, read once: a binary replaced later reads as "(deleted)".
    char executable[PATH_MAX];
    const char* home = std::getenv("HOME");
    const bool found = ::realpath("/proc/self/exe", executable) != nullptr;
    const bool installed = found && detectApplicationsFolder(executable, home ? home : "");
    d.loginItem = std::make_shared<LinuxLoginItem>(main, d.settings, found ? executable : "", installed);
    if (options.identity) {
        d.loadIdentity = options.identity;
        d.saveIdentity = options.saveIdentity;
    } else {
        p->secrets = openUserSecretStore();
        d.loadIdentity = [store = p->secrets.get()] { return HostIdentity::loadOrCreate(*store); };
        d.saveIdentity = [store = p->secrets.get()](const HostIdentity& identity) {
            return HostIdentity::save(*store, identity.hostID, identity.secret) == kSecretStatusOK;
        };
    }
    d.hostName = [name = options.hostName] { return name ? *name : currentHostName(); };
    d.detectApplicationsFolder = [installed] { return installed; };
    s.layoutReader->start();
    return std::make_unique<LinuxHost>(std::move(p));
}

}  // namespace kestrune
