#pragma once
// The desktop's windows as the host sees them: the on-screen list front to back, the screens and
// their usable areas, and moving or resizing another program's window. Every rectangle is in the
// global space with the origin at the top left of the main screen and y growing downwards; on X11
// one point is one pixel of the root window. All calls run on the main executor.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/geometry.hpp"

namespace kestrune {

using WindowNumber = std::uint32_t;
using ProcessID = std::int32_t;

// One entry of the window list. Fields the window server could not tell are left empty, so callers
// decide what a missing value means.
struct WindowInfo {
    std::optional<WindowNumber> number;  // the application's own top-level window (stable id)
    WindowNumber frameWindow = 0;        // the window drawn at `bounds`: the manager's frame, or `number`
    std::optional<ProcessID> ownerPid;
    // 0 for ordinary application windows; docks, panels, menus, tooltips, notifications, the desktop,
    // override-redirect and keep-above windows are on other layers.
    std::optional<int> layer;
    std::optional<Rect> bounds;   // including the manager's decorations
    std::optional<double> alpha;  // 0 to 1, when the window sets an opacity
    bool onScreen = true;
    std::string title;
    // WM_CLASS: the instance and class names the program gives its window (empty when unset).
    std::string resourceName;
    std::string resourceClass;
    bool operator==(const WindowInfo&) const = default;
};

struct Screen {
    std::string name;
    Rect frame;
    Rect visibleFrame;  // without panels, docks and other reserved areas
    bool operator==(const Screen&) const = default;
};

// A window of some process that can be moved and resized (what an accessibility element is on
// other systems). On X11 it is the client's top-level window.
struct WindowElement {
    WindowNumber window = 0;
    bool operator==(const WindowElement&) const = default;
};

class WindowSystem {
  public:
    virtual ~WindowSystem() = default;

    // This process, whose windows callers usually leave alone.
    virtual ProcessID currentProcess() const = 0;
    // The process of the active window, when one is active.
    virtual std::optional<ProcessID> frontmostProcess() = 0;
    // The windows on screen, front to back, without desktop elements.
    virtual std::vector<WindowInfo> onScreenWindows() = 0;
    // One window's entry whether or not it is on screen; none when the window no longer exists.
    virtual std::optional<WindowInfo> windowInfo(WindowNumber number) = 0;
    // Every screen, the main one (primary monitor) first. Never empty while a display is open.
    virtual std::vector<Screen> screens() = 0;

    // The movable windows of a process, in stacking order from the front; none when they cannot be
    // read at all.
    virtual std::optional<std::vector<WindowElement>> processWindows(ProcessID pid) = 0;
    // The element's frame (decorations included); none when it cannot be read.
    virtual std::optional<Rect> elementFrame(const WindowElement& element) = 0;
    // Ask for a new outer size or position. The window manager may refuse or adjust; callers read the
    // result back once done has run: with false when the request could not be made, with true once
    // the manager answered or a bounded wait for it passed. The call itself never waits.
    using SetCompletion = std::function<void(bool)>;
    virtual void setElementSize(const WindowElement& element, double width, double height,
                                SetCompletion done) = 0;
    virtual void setElementPosition(const WindowElement& element, double x, double y, SetCompletion done) = 0;
};

}  // namespace kestrune
