#pragma once
// The keyboard layout of an X display through xkbcommon-x11: the keymap and active group of the core
// keyboard, the rules names on the root window, languages from the XKB registry. XKB notifications
// on its own xcb connection are watched on the main executor.
#include <xcb/xcb.h>

#include <memory>
#include <string>

#include "base/executor.hpp"
#include "platform/keyboard_layout_source.hpp"

struct xkb_context;
struct rxkb_context;

namespace kestrune {

class XkbLayoutSource final : public KeyboardLayoutSource,
                              public std::enable_shared_from_this<XkbLayoutSource> {
  public:
    // Connects to the display (DISPLAY when empty); null when it or its XKB extension is missing.
    static std::shared_ptr<XkbLayoutSource> connect(Executor& main, const std::string& display = {});
    ~XkbLayoutSource() override;
    XkbLayoutSource(const XkbLayoutSource&) = delete;
    XkbLayoutSource& operator=(const XkbLayoutSource&) = delete;

    std::optional<KeyboardLayoutSnapshot> current() override;
    void setOnChange(std::function<void()> onChange) override;

  private:
    XkbLayoutSource(Executor& main, xcb_connection_t* connection);
    bool init();
    void startWatching();
    // Handles every event xcb holds; `read` also reads the socket. True when one was a layout notice.
    bool drainEvents(bool read);
    std::optional<std::vector<std::string>> languagesOf(const std::string& layout,
                                                        const std::string& variant);

    Executor& main_;
    xcb_connection_t* connection_;
    xcb_window_t root_ = XCB_WINDOW_NONE;
    xcb_atom_t rulesNames_ = XCB_ATOM_NONE;
    std::int32_t device_ = -1;
    std::uint8_t xkbEventBase_ = 0;
    xkb_context* context_ = nullptr;
    rxkb_context* registry_ = nullptr;
    bool registryTried_ = false;
    TaskHandle watch_;
    std::function<void()> onChange_;
    std::uint64_t switchCount_ = 0;
};

}  // namespace kestrune
