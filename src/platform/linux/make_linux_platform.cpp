#include "platform/linux/make_linux_platform.hpp"

#include "platform/linux/avahi/avahi_advertiser.hpp"
#include "platform/linux/curl/curl_http_fetcher.hpp"
#include "platform/linux/ffmpeg/aac_converter.hpp"
#include "platform/linux/logind/cached_session_lock.hpp"
#include "platform/linux/logind/logind_idle_inhibitor.hpp"
#include "platform/linux/mpris/mpris_media_players.hpp"
#include "platform/linux/net/linux_net_source.hpp"
#include "platform/linux/net/udp_hop_prober.hpp"
#include "platform/linux/power_supply/sysfs_power_source.hpp"
#include "platform/linux/qt_alerts/qt_alert_presenter.hpp"
#include "platform/linux/secrets/user_secret_store.hpp"
#include "platform/linux/system_files/os_release_version.hpp"
#include "platform/linux/system_files/proc_system_load.hpp"
#include "platform/linux/system_files/sysfs_hardware_info.hpp"
#include "platform/linux/x11windows/cached_window_system.hpp"
#include "platform/linux/x11windows/x11_window_system.hpp"
#include "platform/linux/xcapture/xcb_screen_capture.hpp"
#include "platform/linux/xclipboard/x_clipboard.hpp"
#include "platform/linux/xdg/gio_url_opener.hpp"
#include "platform/linux/xkb/xkb_layout_source.hpp"
#include "platform/linux/xsystem/x_desktop_controls.hpp"
#include "platform/linux/xtest/xtest_event_poster.hpp"

namespace kestrune {
namespace {

std::optional<std::string> displayOption(const std::string& display) {
    if (display.empty()) return std::nullopt;
    return display;
}

Expected<bool, std::string> addDesktop(Executor& main, const LinuxPlatformOptions& options, Platform& p) {
    const unsigned parts = options.parts;
    if (parts & kPlatformInput) {
        auto poster = XTestEventPoster::open(main, displayOption(options.display));
        if (!poster) return unexpected("cannot post input: " + poster.error());
        p.poster = *poster;
        auto desktop = XDesktopControls::open(displayOption(options.display));
        if (!desktop) return unexpected("cannot use the desktop controls: " + desktop.error());
        p.desktop = *desktop;
        p.layouts = XkbLayoutSource::connect(main, options.display);
        if (!p.layouts) return unexpected(std::string("cannot read the keyboard layout"));
    }
    if (parts & kPlatformWindows) {
        std::shared_ptr<WindowSystem> live = X11WindowSystem::connect(main, options.display);
        if (live)
            p.windows = CachedWindowSystem::connectX11(main, live, options.display, options.windowInterval);
        if (!p.windows) return unexpected(std::string("cannot read the windows"));
        EwmhWorkspaceOptions workspace = options.workspace;
        workspace.display = options.display;
        p.workspace = EwmhWorkspace::create(main, workspace);
    }
    if (parts & kPlatformClipboard) {
        p.clipboard = XClipboard::create(main, options.display);
        if (!p.clipboard) return unexpected(std::string("cannot use the clipboard"));
    }
    if (parts & kPlatformSound) p.audioOutput = std::make_shared<PulseAudioOutput>(main, options.sound);
    return true;
}

}  // namespace

Expected<Platform, std::string> makeLinuxPlatform(Executor& main, const LinuxPlatformOptions& options) {
    Platform p;
    if (options.parts & kPlatformMedia) {
        auto capture = XcbCaptureOptions::forDisplay(options.display);
        capture.pacing = options.capturePacing;
        p.capture = std::make_shared<XcbScreenCapture>(capture);
        p.videoEncoder = std::make_shared<X264VideoEncoder>(options.video);
        p.audioConverters = std::make_shared<AacConverterFactory>();
    }
    if (options.parts & kPlatformDesktop) {
        if (auto added = addDesktop(main, options, p); !added) return unexpected(added.error());
    }
    if (options.parts & kPlatformSystem) {
        p.sessionLock = CachedSessionLock::create(main, std::make_shared<LogindSessionLock>(options.logind),
                                                  options.lockInterval);
        p.idleInhibitor = std::make_shared<LogindIdleInhibitor>(options.logind);
        p.mediaPlayers = std::make_shared<MprisMediaPlayers>(options.logind.sessionBus);
        auto power = std::make_shared<SysfsPowerSource>();
        p.battery = power;
        p.power = power;
        p.systemLoad = std::make_shared<ProcSystemLoad>();
        p.hardware = std::make_shared<SysfsHardwareInfo>();
        p.systemVersion = std::make_shared<OsReleaseVersion>();
    }
    if (options.parts & kPlatformNetwork) {
        p.net = std::make_shared<LinuxNetSource>();
        p.hopProber = std::make_shared<UdpHopProber>(main);
        p.http = std::make_shared<CurlHttpFetcher>(main);
        p.dnsSd = std::make_shared<AvahiAdvertiser>(main);
    }
    if (options.parts & kPlatformUser) {
        p.secrets = openUserSecretStore();
        p.alerts = std::make_shared<QtAlertPresenter>();
        p.urlOpener = std::make_shared<GioUrlOpener>();
    }
    return p;
}

}  // namespace kestrune
