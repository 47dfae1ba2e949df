#pragma once
// The one place that builds the Linux implementations of the platform interfaces. The host, the tools
// and the benchmarks ask for the groups they use; every status read the main executor makes (lock
// state, window list, running apps) goes through a cache refreshed off the main thread.
#include <string>

#include "base/executor.hpp"
#include "base/expected.hpp"
#include "platform/linux/ewmh_apps/ewmh_workspace.hpp"
#include "platform/linux/logind/logind_session_lock.hpp"
#include "platform/linux/pulse_volume/pulse_audio_output.hpp"
#include "platform/linux/x264/x264_video_encoder.hpp"
#include "platform/linux/xcapture/x_capture_stream.hpp"
#include "platform/platform.hpp"

namespace kestrune {

enum PlatformPart : unsigned {
    kPlatformMedia = 1,      // capture, video encoder, audio converters
    kPlatformInput = 2,      // event poster, desktop controls, keyboard layouts (need X)
    kPlatformWindows = 4,    // window system, workspace (need X)
    kPlatformClipboard = 8,  // (needs X)
    kPlatformSound = 16,     // the sound output's volume
    kPlatformSystem = 32,    // session lock, idle inhibitor, media players, power and status sources
    kPlatformNetwork = 64,   // interfaces, hop prober, HTTPS, DNS-SD
    kPlatformUser = 128,     // secret store, alerts (needs a QApplication), browser
    kPlatformDesktop = kPlatformInput | kPlatformWindows | kPlatformClipboard | kPlatformSound,
    kPlatformAll = 255,
};

struct LinuxPlatformOptions {
    unsigned parts = kPlatformAll;
    std::string display;  // ":N"; empty uses $DISPLAY
    X264Options video;
    XGrabPacing capturePacing = XGrabPacing::onDamage;
    PulseOutputOptions sound;
    LogindOptions logind;
    // How often the caches read the lock state and the window list again.
    Duration lockInterval = std::chrono::milliseconds(250);
    Duration windowInterval = std::chrono::milliseconds(250);
    // The application folders and icon themes of the workspace; its display is the one above.
    EwmhWorkspaceOptions workspace;
};

// Main executor only. Fails when a desktop part was asked for and the display cannot be used.
Expected<Platform, std::string> makeLinuxPlatform(Executor& main, const LinuxPlatformOptions& options = {});

}  // namespace kestrune
