#pragma once
// Sizes the followed window of another program to the phone's view shape, centred on its screen,
// and puts every window it touched back where it was. Geometry and bookkeeping only; the desktop is
// behind WindowSystem.
#include <functional>
#include <map>
#include <memory>
#include <optional>

#include "base/executor.hpp"
#include "platform/window_system.hpp"

namespace kestrune {

struct WindowRecord {
    WindowNumber number = 0;
    ProcessID pid = 0;
    Rect frame;
    bool operator==(const WindowRecord&) const = default;
};

class WindowFitter {
  public:
    struct Original {
        WindowElement element;
        Rect frame;
    };

    WindowFitter(std::shared_ptr<WindowSystem> windows, Executor& main);

    // The frontmost normal window of another process, preferring the active application's.
    std::optional<WindowRecord> frontmostWindow();
    using FitCompletion = std::function<void(std::optional<Rect>)>;
    // Resizes and centres the window to aspect (width / height). done gets its bounds afterwards,
    // its unchanged frame when no change was needed, or none when it cannot be fitted. done runs
    // later on the main executor, which goes on while the window manager answers; the bookkeeping
    // is up to date as soon as fit returns.
    void fit(const WindowRecord& window, double aspect, FitCompletion done);
    // Puts every remembered window except `except` back to its frame from before its first fit, one
    // after the other; done (if any) runs once the last has been put back. The windows are forgotten
    // at once.
    void restoreAll(std::optional<WindowNumber> except = std::nullopt, std::function<void()> done = {});
    // The window's current bounds; none when it is gone or off screen.
    std::optional<Rect> windowBounds(WindowNumber number);

    const std::map<WindowNumber, Original>& originals() const { return originals_; }
    const std::map<WindowNumber, double>& fittedAspect() const { return fittedAspect_; }

  private:
    std::optional<WindowElement> axWindow(ProcessID pid, const Rect& frame);
    double distance(const WindowElement& element, const Rect& r);
    Rect visibleFrame(const Rect& r);
    void setAXFrame(const WindowElement& element, const Rect& r, std::function<void()> then);
    void restoreNext(std::shared_ptr<std::vector<Original>> left, std::function<void()> done);
    // Runs fn later on the main executor unless this fitter is gone by then.
    void later(std::function<void()> fn);

    std::shared_ptr<WindowSystem> windows_;
    Executor& main_;
    std::map<WindowNumber, Original> originals_;
    std::map<WindowNumber, double> fittedAspect_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace kestrune
