#pragma once
// The guide panel's placement attempts after each show: at most 12, 0.25 s apart, each looking for
// the settings window and placing the panel beside it once. A new start replaces the attempts of the
// one before; cancel() ends them. Main executor only.
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "base/executor.hpp"
#include "ui/core/guide_placement.hpp"

namespace kestrune {

// What placement needs from the panel, in the bottom-left space.
class GuideWindow {
  public:
    virtual ~GuideWindow() = default;
    virtual double width() const = 0;
    virtual double height() const = 0;
    virtual GuidePoint origin() const = 0;
    virtual bool visible() const = 0;
    virtual void moveTo(GuidePoint origin) = 0;
    virtual std::vector<GuideScreen> screens() const = 0;
    virtual std::optional<GuideScreen> mainScreen() const = 0;
};

class GuidePlacer : public std::enable_shared_from_this<GuidePlacer> {
  public:
    static constexpr int kAttempts = 12;
    static constexpr Duration kInterval = std::chrono::milliseconds(250);

    using WindowList = std::optional<std::vector<WindowListEntry>>;
    // Reads the window list off the main executor and hands it back on it, relative to the first
    // screen as findSettingsWindow expects.
    using ListWindows = std::function<void(std::function<void(WindowList)>)>;

    // window is held weakly: once it is gone the attempts end.
    static std::shared_ptr<GuidePlacer> create(Executor& main, std::weak_ptr<GuideWindow> window,
                                               ListWindows listWindows, SettingsAppTest isSettingsApp);

    void start();
    void cancel();
    int attemptsMade() const { return attempts_; }
    bool running() const { return running_; }

  private:
    GuidePlacer(Executor& main, std::weak_ptr<GuideWindow> window, ListWindows listWindows,
                SettingsAppTest isSettingsApp)
        : main_(main),
          window_(std::move(window)),
          listWindows_(std::move(listWindows)),
          isSettingsApp_(std::move(isSettingsApp)) {}
    void attempt(std::uint64_t generation);
    void place(std::uint64_t generation, const WindowList& list);
    void end();

    Executor& main_;
    std::weak_ptr<GuideWindow> window_;
    ListWindows listWindows_;
    SettingsAppTest isSettingsApp_;
    std::uint64_t generation_ = 0;
    int attempts_ = 0;
    bool running_ = false;
    TaskHandle sleep_;
};

}  // namespace kestrune
