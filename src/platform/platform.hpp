#pragma once
// Every desktop facility the host uses, one instance each: what the composition root builds once
// (makeLinuxPlatform in the program, tools and benchmarks; fakes in tests) and hands to the core.
// A member is null when it was not asked for or the desktop has no such facility.
#include <memory>

#include "platform/alert_presenter.hpp"
#include "platform/audio_converter.hpp"
#include "platform/audio_output.hpp"
#include "platform/battery_source.hpp"
#include "platform/clipboard.hpp"
#include "platform/desktop_controls.hpp"
#include "platform/dns_sd.hpp"
#include "platform/event_poster.hpp"
#include "platform/hardware_info.hpp"
#include "platform/hop_prober.hpp"
#include "platform/http_fetcher.hpp"
#include "platform/idle_inhibitor.hpp"
#include "platform/keyboard_layout_source.hpp"
#include "platform/media_players.hpp"
#include "platform/net_source.hpp"
#include "platform/power_source.hpp"
#include "platform/screen_capture.hpp"
#include "platform/secret_store.hpp"
#include "platform/session_lock.hpp"
#include "platform/system_load.hpp"
#include "platform/system_version.hpp"
#include "platform/url_opener.hpp"
#include "platform/video_encoder.hpp"
#include "platform/window_system.hpp"
#include "platform/workspace.hpp"

namespace kestrune {

struct Platform {
    // Screen and sound capture, and the encoders behind them.
    std::shared_ptr<ScreenCapture> capture;
    std::shared_ptr<VideoEncoder> videoEncoder;
    std::shared_ptr<AudioConverterFactory> audioConverters;

    // The desktop: input, keyboard, windows, clipboard, applications and the sound output.
    std::shared_ptr<EventPoster> poster;
    std::shared_ptr<DesktopControls> desktop;
    std::shared_ptr<KeyboardLayoutSource> layouts;
    std::shared_ptr<WindowSystem> windows;
    std::shared_ptr<Clipboard> clipboard;
    std::shared_ptr<Workspace> workspace;
    std::shared_ptr<AudioOutput> audioOutput;

    // The system: session, power and status sources.
    std::shared_ptr<SessionLock> sessionLock;
    std::shared_ptr<IdleInhibitor> idleInhibitor;
    std::shared_ptr<MediaPlayers> mediaPlayers;
    std::shared_ptr<BatterySource> battery;
    std::shared_ptr<PowerSource> power;
    std::shared_ptr<SystemLoad> systemLoad;
    std::shared_ptr<HardwareInfo> hardware;
    std::shared_ptr<SystemVersion> systemVersion;

    // The network.
    std::shared_ptr<NetSource> net;
    std::shared_ptr<HopProber> hopProber;
    std::shared_ptr<HttpFetcher> http;
    std::shared_ptr<DnsSdAdvertiser> dnsSd;

    // The user's side: secrets, alerts and the browser.
    std::shared_ptr<SecretStore> secrets;
    std::shared_ptr<AlertPresenter> alerts;
    std::shared_ptr<UrlOpener> urlOpener;
};

}  // namespace kestrune
