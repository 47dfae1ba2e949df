#pragma once
// Everything a session reaches of the host: the shared services and closures back into the
// controller, which reads its current settings each time one is called. The controller fills one per
// session; tests fill it with fakes.
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "platform/clipboard.hpp"
#include "platform/workspace.hpp"
#include "protocol/host_info.hpp"
#include "protocol/host_records.hpp"
#include "services/apps/app_catalog.hpp"
#include "services/apps/frontmost_app_monitor.hpp"
#include "services/input/input_injector.hpp"
#include "services/keyboard/keyboard_layout_reader.hpp"
#include "services/system/screen_lock.hpp"
#include "services/system/system_audio.hpp"
#include "services/system/system_controls.hpp"
#include "session/connection_path.hpp"
#include "session/session_streamer.hpp"
#include "streaming/fitter/window_fitter.hpp"

namespace kestrune {

struct HostServices {
    std::shared_ptr<InputInjector> injector;
    std::shared_ptr<SystemControls> systemControls;
    std::shared_ptr<SessionStreamer> streamer;
    std::shared_ptr<SystemAudio> audio;
    std::shared_ptr<KeyboardLayoutReader> layoutReader;
    std::shared_ptr<FrontmostAppMonitor> appMonitor;
    std::shared_ptr<WindowFitter> windowFitter;
    std::shared_ptr<AppCatalog> apps;
    std::shared_ptr<ScreenLock> screenLock;
    // The desktop's side of what the session shares.
    std::shared_ptr<Clipboard> clipboard;
    std::shared_ptr<Workspace> workspace;  // the frontmost application at hello

    std::function<HostInfo()> hostInfo;
    std::function<bool()> allowsScreenSharing;
    std::function<MacStatus()> status;
    std::function<bool()> sharesClipboard;
    std::function<bool()> allowsUnlock;
    std::function<void(bool)> setRemoteAccess;

    // The host state's desktop values, each read from a cache: the tick must never wait.
    std::function<bool()> capsLock;
    std::function<std::optional<bool>()> isLocked;
    // Whether the host may inject input at all (the accessibility permission's stand-in).
    std::function<bool()> canControl;

    // The local-network test: the link a connection runs over (connectionPathOf on the program's
    // NetSource) and whether a peer address is on this computer's networks (isLocal). Unset: not local.
    std::function<std::optional<ConnectionPath>(const Connection&)> connectionPath;
    std::function<bool(std::string_view host)> isLocalHost;
};

}  // namespace kestrune
