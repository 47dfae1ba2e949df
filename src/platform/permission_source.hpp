#pragma once
// What the desktop lets this program do, as two answers the permission refresh reads every second
// while one is missing. Reads never wait: they return the last check's answers (false before the
// first check ends), and refresh() starts a new check off the main executor unless one is running.
// An answer is true only when the facility itself works: no stand-in says yes for a missing one.
#include <functional>

namespace kestrune {

class PermissionSource {
  public:
    virtual ~PermissionSource() = default;

    // Fake input reaches the desktop (on other systems: the process is trusted for accessibility).
    virtual bool accessibilityTrusted() const = 0;
    // The screen can be captured as the streamer does it.
    virtual bool screenCaptureAllowed() const = 0;
    virtual void refresh() = 0;

    // Called on the main executor when a check's answers differ from the ones before.
    std::function<void()> onChange;
};

}  // namespace kestrune
