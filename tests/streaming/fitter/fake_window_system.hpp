/*
 * Answers window queries from plain public members that a test fills in, and records the attempts
 * to resize or move a window. A window's frame is kept twice, in the window list and under its
 * element, and the setters change both so that a later query sees the move. Tests can edit either
 * side alone to imitate a window that is listed but cannot be moved, or the reverse.
 */
#pragma once
// A desktop held in memory: window list, screens and movable windows. Moving an element moves the
// matching list entry, as a window manager would.
#include <map>
#include <string>
#include <vector>

#include "platform/window_system.hpp"

namespace kestrune::testing {

class FakeWindowSystem : public WindowSystem {
  public:
    // One attempted change: a and b are width and height for "size", x and y for "position". The
    // defaulted comparison lets a test check a whole call sequence at once.
    struct SetCall {
        std::string what;  // "size" or "position"
        WindowNumber window;
        double a;
        double b;
        bool operator==(const SetCall&) const = default;
    };

    ProcessID self = 100;
    std::optional<ProcessID> frontmost;
    std::vector<WindowInfo> windows;
    std::vector<Screen> screenList;
    // A process missing here counts as unreadable, while one with an empty list is readable but
    // has no windows.
    std::map<ProcessID, std::vector<WindowElement>> elements;
    // An element missing here has no frame, and setting its size or position fails.
    std::map<WindowNumber, Rect> elementFrames;
    // In call order, including attempts that fail, because the setters record before they look the
    // element up.
    std::vector<SetCall> calls;

    // A normal window of pid, listed and movable.
    void addWindow(WindowNumber n, ProcessID pid, Rect frame) {
        WindowInfo info;
        info.number = n;
        info.frameWindow = n;
        info.ownerPid = pid;
        info.layer = 0;
        info.bounds = frame;
        windows.push_back(info);
        elements[pid].push_back({n});
        elementFrames[n] = frame;
    }

    ProcessID currentProcess() const override { return self; }
    std::optional<ProcessID> frontmostProcess() override { return frontmost; }
    std::vector<WindowInfo> onScreenWindows() override { return windows; }
    std::optional<WindowInfo> windowInfo(WindowNumber n) override {
        // The first entry with the number wins, and entries without a number never match.
        for (const auto& w : windows)
            if (w.number == n) return w;
        return std::nullopt;
    }
    std::vector<Screen> screens() override { return screenList; }
    std::optional<std::vector<WindowElement>> processWindows(ProcessID pid) override {
        auto it = elements.find(pid);
        if (it == elements.end()) return std::nullopt;
        return it->second;
    }
    std::optional<Rect> elementFrame(const WindowElement& e) override {
        auto it = elementFrames.find(e.window);
        if (it == elementFrames.end()) return std::nullopt;
        return it->second;
    }
    bool setElementSize(const WindowElement& e, double w, double h) override {
        calls.push_back({"size", e.window, w, h});
        return apply(e.window, [&](Rect& r) { r.width = w, r.height = h; });
    }
    bool setElementPosition(const WindowElement& e, double x, double y) override {
        calls.push_back({"position", e.window, x, y});
        return apply(e.window, [&](Rect& r) { r.x = x, r.y = y; });
    }

  private:
    template <class F>
    bool apply(WindowNumber n, F change) {
        // The element decides whether the change succeeds. A matching list entry is optional, and
        // one without bounds is left as it is.
        auto it = elementFrames.find(n);
        if (it == elementFrames.end()) return false;
        change(it->second);
        for (auto& w : windows)
            if (w.number == n && w.bounds) change(*w.bounds);
        return true;
    }
};

}  // namespace kestrune::testing
