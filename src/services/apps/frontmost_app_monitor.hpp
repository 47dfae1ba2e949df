#pragma once
// Reports the app in front each time one is activated: a switch to another app, or back to the same
// one after a moment with nothing (or the desktop) in front. Another window of the app in front is
// no activation. Notices are re-checked against the workspace when handled, so a stale notice, or
// the moment itself when nothing is active, reports nothing. A report waits for the app's icon, which
// the workspace draws off the main thread; one that is no longer in front by then is dropped. Main
// executor only.
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "base/bytes.hpp"
#include "base/executor.hpp"
#include "platform/workspace.hpp"
#include "protocol/host_state.hpp"

namespace kestrune {

class FrontmostAppMonitor final : public std::enable_shared_from_this<FrontmostAppMonitor> {
  public:
    static constexpr int kIconSize = 96;

    static std::shared_ptr<FrontmostAppMonitor> create(Executor& executor,
                                                       std::shared_ptr<Workspace> workspace);
    ~FrontmostAppMonitor();
    FrontmostAppMonitor(const FrontmostAppMonitor&) = delete;
    FrontmostAppMonitor& operator=(const FrontmostAppMonitor&) = delete;

    std::function<void(const ActiveApp&)> onChange;

    // A notice that activated (or, when none, some app) came to the front; handled on the executor.
    void handleActivation(std::optional<std::string> activated = std::nullopt);
    void reportFrontmostApp(const std::optional<std::string>& activated);
    // The running app's icon as PNG, drawn once per identifier. Nothing while it is being drawn; a
    // first call starts the drawing, for the calls after it.
    std::optional<Bytes> iconPNG(const RunningApp& app, const std::string& bundleID);

  private:
    FrontmostAppMonitor(Executor& executor, std::shared_ptr<Workspace> workspace);
    // reportWhenDrawn: a report of this app waits for the icon.
    void drawIcon(const RunningApp& app, bool reportWhenDrawn);
    void iconDrawn(const std::string& bundleID, std::optional<Bytes> png);
    void report(const RunningApp& front, std::optional<Bytes> icon);

    Executor& executor_;
    std::shared_ptr<Workspace> workspace_;
    std::map<std::string, Bytes> iconCache_;
    std::map<std::string, bool> drawing_;  // identifier -> a report waits for it
    std::optional<std::string> lastReported_;
    bool reportPosted_ = false;
};

}  // namespace kestrune
