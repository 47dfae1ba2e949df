#pragma once
// Desktop-wide controls beside the ordinary keyboard: the media, volume and brightness keys and the
// overview key (pressed by what they mean, not by position), the caps-lock state, waking the display
// and the window manager's desktops. All calls run on the main executor; none reports failure beyond
// the booleans below.
#include <optional>

#include "protocol/input_events.hpp"

namespace kestrune {

// The same keys as the phone's media keys, plus the overview key.
using DesktopKey = MediaKey;

class DesktopControls {
  public:
    virtual ~DesktopControls() = default;

    // Press and release of the key, wherever the current keymap has it; nothing when it has none.
    virtual void tapKey(DesktopKey key) = 0;
    // None when the keyboard state cannot be read.
    virtual std::optional<bool> isCapsLockOn() = 0;
    virtual void setCapsLock(bool on) = 0;
    // Counts as user activity: ends a running screen saver and turns a blanked display back on.
    virtual void wakeDisplay() = 0;
    // Moves to the previous (-1) or next (+1) desktop, without wrapping; false when no window
    // manager keeps desktops.
    virtual bool switchDesktop(int step) = 0;
    // Shows the desktop, or brings the windows back when it is shown; false without a window manager
    // that supports it.
    virtual bool toggleShowingDesktop() = 0;
};

}  // namespace kestrune
