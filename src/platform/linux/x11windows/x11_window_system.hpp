#pragma once
// The window system on X11: EWMH for the stacking order, the active window and moves through the
// window manager; XRes for the owning process; RandR and _NET_WORKAREA for the screens. It keeps its
// own xcb connection. Without a window manager it falls back to the root's children and direct
// configure requests. A lost X server leaves it answering "nothing" rather than failing.
#include <xcb/xcb.h>
#include <xcb/xcb_ewmh.h>

#include <chrono>
#include <list>
#include <memory>
#include <string>

#include "base/executor.hpp"
#include "platform/linux/x11windows/x11_window_reader.hpp"
#include "platform/window_system.hpp"

namespace kestrune {

class X11WindowSystem final : public WindowSystem {
  public:
    // Connects to the display (DISPLAY when empty); null when it cannot. Moves and resizes wait for
    // the window manager's answer on main, whose thread every call must run on.
    static std::unique_ptr<X11WindowSystem> connect(Executor& main, const std::string& display = {});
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
    void setElementSize(const WindowElement& element, double width, double height,
                        SetCompletion done) override;
    void setElementPosition(const WindowElement& element, double x, double y, SetCompletion done) override;

    // Every client window, on screen or not, front to back.
    std::vector<WindowInfo> allWindows();
    // Makes a call blocked on this connection (a server another client has grabbed) return with
    // nothing, and every later call answer nothing; callable from any thread.
    void interrupt();

    // How long a move or resize waits for the window manager to answer before reading back.
    void setSettleTimeout(std::chrono::milliseconds timeout) { settleTimeout_ = timeout; }
    // False once the connection to the X server is lost.
    bool connected() const;

  private:
    struct Extents {
        std::uint32_t left = 0, right = 0, top = 0, bottom = 0;
    };
    // One move or resize waiting for the manager's configure notifications.
    struct Settle {
        xcb_window_t client = XCB_WINDOW_NONE;
        xcb_window_t frame = XCB_WINDOW_NONE;
        TimePoint deadline;
        TaskHandle timer;
        int generation = 0;
        SetCompletion done;
    };
    X11WindowSystem(Executor& main, xcb_connection_t* connection, int screenNumber);
    bool init();
    bool hasWindowManager();
    // Client windows bottom to top.
    std::vector<xcb_window_t> clientsBottomToTop();
    std::vector<WindowInfo> describe(const std::vector<xcb_window_t>& clients);
    std::optional<ProcessID> pidOf(xcb_window_t window);
    // The ancestor that is a child of the root (the manager's frame, or the window itself).
    std::optional<xcb_window_t> topLevelOf(xcb_window_t window);
    Extents frameExtents(xcb_window_t client);
    void moveResize(xcb_window_t client, std::uint32_t flags, double x, double y, double width, double height,
                    SetCompletion done);
    void answer(SetCompletion done, bool ok);
    void waitForConfigure(xcb_window_t client, xcb_window_t frame, SetCompletion done);
    void drainEvents();
    void armTimer(const std::shared_ptr<Settle>& settle, TimePoint at);
    // Takes its own reference: the list entry it removes may be what the caller passed.
    void finish(std::shared_ptr<Settle> settle);
    bool watched(xcb_window_t window) const;

    Executor& main_;
    xcb_connection_t* connection_;
    int screenNumber_;
    xcb_screen_t* screen_ = nullptr;
    xcb_ewmh_connection_t ewmh_{};
    bool ewmhReady_ = false;
    std::unique_ptr<X11WindowReader> reader_;
    std::chrono::milliseconds settleTimeout_{250};
    std::list<std::shared_ptr<Settle>> settles_;
    TaskHandle eventWatch_;
    TaskHandle pollTick_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace kestrune
