/*
 * Simulates a desktop in which moving or resizing a window takes effect immediately but the answer
 * can be delayed. Two views of a window are kept, the on-screen list and the frames of movable
 * elements, and a successful change goes to both. Setter requests are kept with their values in
 * order, and calls that query or change windows also go to the shared call log. A test fills the
 * fields, runs the code under test, then releases held answers one at a time if it asked for
 * holding.
 */
#pragma once
// A desktop held in memory: window list, screens and movable windows. Moving an element moves the
// matching list entry, as a window manager would.
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "fakes/call_log.hpp"
#include "platform/window_system.hpp"

namespace kestrune::testing {

class FakeWindowSystem : public WindowSystem, public RecordsCalls {
  public:
    FakeWindowSystem() : RecordsCalls("windows") {}

    struct SetCall {
        std::string what;  // "size" or "position"
        WindowNumber window;
        double a;
        double b;
        // Lets a test compare the whole list of requests with an expected one, exact doubles
        // included.
        bool operator==(const SetCall&) const = default;
    };

    ProcessID self = 100;
    std::optional<ProcessID> frontmost;
    std::vector<WindowInfo> windows;
    std::vector<Screen> screenList;
    std::map<ProcessID, std::vector<WindowElement>> elements;
    std::map<WindowNumber, Rect> elementFrames;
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
        // The process gets its element list with its first window. Use a new number each time: a
        // repeated one adds a second list entry but overwrites the single frame.
        elements[pid].push_back({n});
        elementFrames[n] = frame;
    }

    ProcessID currentProcess() const override { return self; }
    std::optional<ProcessID> frontmostProcess() override {
        record("frontmostProcess");
        return frontmost;
    }
    std::vector<WindowInfo> onScreenWindows() override {
        record("onScreenWindows");
        return windows;
    }
    std::optional<WindowInfo> windowInfo(WindowNumber n) override {
        record("windowInfo " + std::to_string(n));
        for (const auto& w : windows)
            if (w.number == n) return w;
        return std::nullopt;
    }
    std::vector<Screen> screens() override {
        record("screens");
        return screenList;
    }
    std::optional<std::vector<WindowElement>> processWindows(ProcessID pid) override {
        record("processWindows " + std::to_string(pid));
        auto it = elements.find(pid);
        // A process with no entry gives no answer at all, which differs from an entry holding an
        // empty list: that one reports a process without windows.
        if (it == elements.end()) return std::nullopt;
        return it->second;
    }
    std::optional<Rect> elementFrame(const WindowElement& e) override {
        record("elementFrame " + std::to_string(e.window));
        auto it = elementFrames.find(e.window);
        if (it == elementFrames.end()) return std::nullopt;
        return it->second;
    }
    // Answered at once, unless held: then each answer waits in `held` until the test lets it go.
    bool holdAnswers = false;
    std::vector<std::function<void()>> held;
    void setElementSize(const WindowElement& e, double w, double h, SetCompletion done) override {
        calls.push_back({"size", e.window, w, h});
        record("setElementSize " + std::to_string(e.window));
        // The frame changes here, before the answer goes out. With holdAnswers set only the
        // completion waits, so a test can see the new size while the caller is still waiting.
        reply(std::move(done), apply(e.window, [&](Rect& r) { r.width = w, r.height = h; }));
    }
    void setElementPosition(const WindowElement& e, double x, double y, SetCompletion done) override {
        calls.push_back({"position", e.window, x, y});
        record("setElementPosition " + std::to_string(e.window));
        reply(std::move(done), apply(e.window, [&](Rect& r) { r.x = x, r.y = y; }));
    }
    // Lets the oldest held answer go; false when none is held.
    bool releaseOne() {
        if (held.empty()) return false;
        // Taken out and erased before it runs, because the completion may ask for another change
        // and so append to held while it is running.
        auto next = std::move(held.front());
        held.erase(held.begin());
        next();
        return true;
    }

  private:
    void reply(SetCompletion done, bool ok) {
        if (holdAnswers)
            held.push_back([done = std::move(done), ok] { done(ok); });
        else
            done(ok);
    }
    template <class F>
    bool apply(WindowNumber n, F change) {
        auto it = elementFrames.find(n);
        // An unknown window changes nothing and answers false, though the request has already been
        // recorded.
        if (it == elementFrames.end()) return false;
        change(it->second);
        // Only the fields the caller's change names are touched: moving a 300x200 window from
        // 10,20 to 50,60 leaves 300x200 in both views. An element with no list entry, or whose
        // entry has no bounds, still succeeds.
        for (auto& w : windows)
            if (w.number == n && w.bounds) change(*w.bounds);
        return true;
    }
};

}  // namespace kestrune::testing
