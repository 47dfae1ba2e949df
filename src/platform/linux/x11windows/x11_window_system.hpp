#pragma once
// The window system on X11: EWMH for the stacking order, the active window and moves through the
// window manager; XRes for the owning process; RandR and _NET_WORKAREA for the screens. It keeps its
// own xcb connection. Without a window manager it falls back to the root's children and direct
// configure requests.
#include <xcb/xcb.h>
#include <xcb/xcb_ewmh.h>

#include <chrono>
#include <memory>
#include <string>

#include "platform/window_system.hpp"

namespace kestrune {

class X11WindowSystem final : public WindowSystem {
  public:
    // Connects to the display (DISPLAY when empty); null when it cannot.
    static std::unique_ptr<X11WindowSystem> connect(const std::string& display = {});
    ~X11WindowSystem() override;
    X11WindowSystem(const X11WindowSystem&) = delete;
    X11WindowSystem& operator=(const X11WindowSystem&) = delete;

    ProcessID currentProcess() const override;
    std::optional<ProcessID> frontmostProcess() override;
    std::vector<WindowInfo> onScreenWindows() override;
    std::optional<WindowInfo> windowInfo(WindowNumber number) override;
    std::vector<Screen> screens() override;
    std::optional<std::vector<WindowElement>> processWindows(ProcessID pid) override;
    std::optional<Rect> elementFrame(const WindowElement& element) override;
    bool setElementSize(const WindowElement& element, double width, double height) override;
    bool setElementPosition(const WindowElement& element, double x, double y) override;

    // How long a move or resize waits for the window manager to answer before reading back.
    void setSettleTimeout(std::chrono::milliseconds timeout) { settleTimeout_ = timeout; }

  private:
    struct Extents {
        std::uint32_t left = 0, right = 0, top = 0, bottom = 0;
    };
    X11WindowSystem(xcb_connection_t* connection, int screenNumber);
    bool init();
    bool hasWindowManager();
    // Client windows bottom to top.
    std::vector<xcb_window_t> clientsBottomToTop();
    std::vector<WindowInfo> describe(const std::vector<xcb_window_t>& clients);
    std::optional<ProcessID> pidOf(xcb_window_t window);
    // The ancestor that is a child of the root (the manager's frame, or the window itself).
    std::optional<xcb_window_t> topLevelOf(xcb_window_t window);
    Extents frameExtents(xcb_window_t client);
    bool moveResize(xcb_window_t client, std::uint32_t flags, double x, double y, double width,
                    double height);
    void waitForConfigure(xcb_window_t client, xcb_window_t frame);

    xcb_connection_t* connection_;
    int screenNumber_;
    xcb_screen_t* screen_ = nullptr;
    xcb_ewmh_connection_t ewmh_{};
    bool ewmhReady_ = false;
    xcb_atom_t opacity_ = XCB_ATOM_NONE;
    std::chrono::milliseconds settleTimeout_{250};
};

}  // namespace kestrune
