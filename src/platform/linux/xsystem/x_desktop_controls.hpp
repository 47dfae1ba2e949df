#pragma once
// The desktop controls on an X server, on a connection of our own: keys by keysym through XTest,
// caps lock through the XKB lock state, wake through the screen saver reset and DPMS (where the
// server has it; Xvfb does not), desktops through the window manager's EWMH properties.
#include <xcb/xcb.h>
#include <xcb/xcb_ewmh.h>

#include <memory>
#include <optional>
#include <string>

#include "base/expected.hpp"
#include "platform/desktop_controls.hpp"

namespace kestrune {

// The keysym a desktop key stands for.
std::uint32_t keysymForDesktopKey(DesktopKey key);

class XDesktopControls final : public DesktopControls {
  public:
    // Connects to the display (DISPLAY when none is given).
    static Expected<std::shared_ptr<XDesktopControls>, std::string> open(
        const std::optional<std::string>& display = {});
    XDesktopControls(xcb_connection_t* connection, int screenNumber);  // use open()
    ~XDesktopControls() override;
    XDesktopControls(const XDesktopControls&) = delete;
    XDesktopControls& operator=(const XDesktopControls&) = delete;

    void tapKey(DesktopKey key) override;
    std::optional<bool> isCapsLockOn() override;
    void setCapsLock(bool on) override;
    void wakeDisplay() override;
    bool switchDesktop(int step) override;
    bool toggleShowingDesktop() override;

  private:
    // Waits until the server has handled everything sent, and drops the events and errors we never
    // asked to read.
    void sync();

    xcb_connection_t* connection_;
    int screenNumber_;
    xcb_window_t root_ = XCB_NONE;
    std::int32_t keyboardDevice_ = -1;
    bool hasDpms_ = false;
    xcb_ewmh_connection_t ewmh_{};
    bool hasEwmh_ = false;
};

}  // namespace kestrune
