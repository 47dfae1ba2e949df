#pragma once
// The window system as the main executor reads it: the window list, the active process and the
// screens come from a snapshot that a worker with a connection of its own reads again every interval,
// so the tick's follow check and the fitter's look for the front window never wait for the X server
// (which a window manager holding a grab can stall). Moves, resizes and reading a frame back after
// one still go to the live window system on main (the fit of a stream start, not the tick); what they
// read back updates the snapshot at once.
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "base/executor.hpp"
#include "base/refreshed_snapshot.hpp"
#include "platform/window_system.hpp"

namespace kestrune {

struct WindowSnapshot {
    std::optional<ProcessID> frontmost;
    std::vector<WindowInfo> windows;  // every client window, on screen or not, front to back
    std::vector<Screen> screens;
    bool operator==(const WindowSnapshot&) const = default;
};

class CachedWindowSystem final : public WindowSystem,
                                 public std::enable_shared_from_this<CachedWindowSystem> {
  public:
    struct Options {
        Duration interval = std::chrono::milliseconds(250);
        std::function<WindowSnapshot()> read;               // on the worker only
        std::function<void()> interrupt;                    // makes a blocked read return; from main
        std::function<void(std::function<void()>)> worker;  // empty: a thread of its own
    };
    static std::shared_ptr<CachedWindowSystem> create(Executor& main, std::shared_ptr<WindowSystem> live,
                                                      Options options);
    // A snapshot read by a second connection to the display of live; null when it cannot connect.
    static std::shared_ptr<CachedWindowSystem> connectX11(Executor& main, std::shared_ptr<WindowSystem> live,
                                                          const std::string& display,
                                                          Duration interval = std::chrono::milliseconds(250));

    ProcessID currentProcess() const override { return live_->currentProcess(); }
    std::optional<ProcessID> frontmostProcess() override;
    std::vector<WindowInfo> onScreenWindows() override;
    std::optional<WindowInfo> windowInfo(WindowNumber number) override;
    std::vector<Screen> screens() override;
    std::optional<std::vector<WindowElement>> processWindows(ProcessID pid) override;
    std::optional<Rect> elementFrame(const WindowElement& element) override;
    void setElementSize(const WindowElement& element, double width, double height,
                        SetCompletion done) override;
    void setElementPosition(const WindowElement& element, double x, double y, SetCompletion done) override;

    bool hasSnapshot() const { return snapshot_->value().has_value(); }
    // Called on main after the snapshot changed.
    std::function<void()> onChange;

  private:
    CachedWindowSystem(std::shared_ptr<WindowSystem> live) : live_(std::move(live)) {}
    const WindowSnapshot& current() const;
    // Puts a frame read back live into the snapshot; reads begun before it no longer count.
    void patch(WindowNumber window, std::optional<Rect> frame);
    SetCompletion refreshingAfter(const WindowElement& element, SetCompletion done);

    std::shared_ptr<WindowSystem> live_;
    std::shared_ptr<RefreshedSnapshot<WindowSnapshot>> snapshot_;
};

}  // namespace kestrune
