/*
 * Builds one set of fakes, points them at a common call log and hands them out as the interfaces
 * in a Platform. A test keeps the FakePlatform to script answers and inspect calls, while the
 * services under test work on the same objects through `platform()`. Because the log is common,
 * the order of calls across different services can be compared, which separate logs could not
 * show.
 */
#pragma once
// A Platform of fakes that all write into one call log, for tests that start several services at
// once and check the order of what they asked of the desktop.
#include <memory>

#include "base/executor.hpp"
#include "fakes/call_log.hpp"
#include "fakes/fake_alert_presenter.hpp"
#include "fakes/fake_audio_converter.hpp"
#include "fakes/fake_audio_output.hpp"
#include "fakes/fake_clipboard.hpp"
#include "fakes/fake_desktop_controls.hpp"
#include "fakes/fake_dns_sd_advertiser.hpp"
#include "fakes/fake_event_poster.hpp"
#include "fakes/fake_hop_prober.hpp"
#include "fakes/fake_http_fetcher.hpp"
#include "fakes/fake_idle_inhibitor.hpp"
#include "fakes/fake_keyboard_layout_source.hpp"
#include "fakes/fake_media_players.hpp"
#include "fakes/fake_net_source.hpp"
#include "fakes/fake_power_source.hpp"
#include "fakes/fake_screen_capture.hpp"
#include "fakes/fake_secret_store.hpp"
#include "fakes/fake_session_lock.hpp"
#include "fakes/fake_system_info.hpp"
#include "fakes/fake_url_opener.hpp"
#include "fakes/fake_video_encoder.hpp"
#include "fakes/fake_window_system.hpp"
#include "fakes/fake_workspace.hpp"
#include "platform/platform.hpp"

namespace kestrune::testing {

struct FakePlatform {
    // The hop prober is the one fake that needs the executor, so it is made here rather than by a
    // default initializer. It keeps a reference, so the executor must outlive it.
    explicit FakePlatform(Executor& main) : hops(std::make_shared<FakeHopProber>(main)) {
        // Members are initialized before the constructor body runs, so the log and the fakes all
        // exist by now. The explicit list type converts the different fake pointers to their
        // common base. A new fake that derives from RecordsCalls must be added here, or its calls
        // will be missing from the common log.
        for (RecordsCalls* fake :
             std::initializer_list<RecordsCalls*>{videoEncoder.get(),  audioConverters.get(),
                                                  poster.get(),        desktop.get(),
                                                  layouts.get(),       windows.get(),
                                                  clipboard.get(),     workspace.get(),
                                                  audioOutput.get(),   sessionLock.get(),
                                                  idleInhibitor.get(), mediaPlayers.get(),
                                                  power.get(),         systemLoad.get(),
                                                  hardware.get(),      systemVersion.get(),
                                                  net.get(),           hops.get(),
                                                  http.get(),          dnsSd.get(),
                                                  secrets.get(),       alerts.get(),
                                                  urlOpener.get()}) {
            fake->recordInto(calls);
        }
        // Handled apart because the capture fake does not derive from RecordsCalls; it passes its
        // own log's lines on with a "capture." prefix.
        capture->recordInto(calls);
    }

    // What the core takes: the same fakes, as their interfaces.
    Platform platform() const {
        // Copies shared pointers, not fakes: each call returns the same objects, so a setting
        // changed afterwards, such as `power->onAC`, is seen by services already started. The
        // Platform also keeps the fakes alive if it outlasts this struct.
        Platform p;
        p.capture = capture;
        p.videoEncoder = videoEncoder;
        p.audioConverters = audioConverters;
        p.poster = poster;
        p.desktop = desktop;
        p.layouts = layouts;
        p.windows = windows;
        p.clipboard = clipboard;
        p.workspace = workspace;
        p.audioOutput = audioOutput;
        p.sessionLock = sessionLock;
        p.idleInhibitor = idleInhibitor;
        p.mediaPlayers = mediaPlayers;
        // One object fills both roles, since FakePowerSource implements the battery interface and
        // the mains interface; a test sets both through `power`.
        p.battery = power;
        p.power = power;
        p.systemLoad = systemLoad;
        p.hardware = hardware;
        p.systemVersion = systemVersion;
        p.net = net;
        p.hopProber = hops;
        p.http = http;
        p.dnsSd = dnsSd;
        p.secrets = secrets;
        p.alerts = alerts;
        p.urlOpener = urlOpener;
        return p;
    }

    // Shared with the fakes. Replacing this pointer after construction would not redirect them, as
    // they were given the log in the constructor.
    std::shared_ptr<CallLog> calls = std::make_shared<CallLog>();
    std::shared_ptr<FakeScreenCapture> capture = std::make_shared<FakeScreenCapture>();
    std::shared_ptr<FakeVideoEncoder> videoEncoder = std::make_shared<FakeVideoEncoder>();
    // This factory comes from another header than FakeFactory, which checks buffer sizes for the
    // encoder's own tests.
    std::shared_ptr<OnePacketFactory> audioConverters = std::make_shared<OnePacketFactory>();
    std::shared_ptr<FakeEventPoster> poster = std::make_shared<FakeEventPoster>();
    std::shared_ptr<FakeDesktopControls> desktop = std::make_shared<FakeDesktopControls>();
    std::shared_ptr<FakeLayoutSource> layouts = std::make_shared<FakeLayoutSource>();
    std::shared_ptr<FakeWindowSystem> windows = std::make_shared<FakeWindowSystem>();
    std::shared_ptr<FakeClipboard> clipboard = std::make_shared<FakeClipboard>();
    std::shared_ptr<FakeWorkspace> workspace = std::make_shared<FakeWorkspace>();
    std::shared_ptr<FakeAudioOutput> audioOutput = std::make_shared<FakeAudioOutput>();
    std::shared_ptr<FakeSessionLock> sessionLock = std::make_shared<FakeSessionLock>();
    std::shared_ptr<FakeIdleInhibitor> idleInhibitor = std::make_shared<FakeIdleInhibitor>();
    std::shared_ptr<FakeMediaPlayers> mediaPlayers = std::make_shared<FakeMediaPlayers>();
    std::shared_ptr<FakePowerSource> power = std::make_shared<FakePowerSource>();
    std::shared_ptr<ScriptedLoad> systemLoad = std::make_shared<ScriptedLoad>();
    std::shared_ptr<FakeHardwareInfo> hardware = std::make_shared<FakeHardwareInfo>();
    std::shared_ptr<FakeSystemVersion> systemVersion = std::make_shared<FakeSystemVersion>();
    std::shared_ptr<FakeNetSource> net = std::make_shared<FakeNetSource>();
    // No default here: the constructor supplies it along with the executor that its answers are
    // posted to.
    std::shared_ptr<FakeHopProber> hops;
    std::shared_ptr<FakeHttpFetcher> http = std::make_shared<FakeHttpFetcher>();
    std::shared_ptr<FakeDnsSdAdvertiser> dnsSd = std::make_shared<FakeDnsSdAdvertiser>();
    std::shared_ptr<ScriptedStore> secrets = std::make_shared<ScriptedStore>();
    std::shared_ptr<FakeAlertPresenter> alerts = std::make_shared<FakeAlertPresenter>();
    std::shared_ptr<FakeUrlOpener> urlOpener = std::make_shared<FakeUrlOpener>();
};

}  // namespace kestrune::testing
