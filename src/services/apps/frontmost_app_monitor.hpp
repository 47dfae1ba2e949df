#pragma once
// Reports the app in front each time one is activated: a switch to another app, or back to the same
// one after a moment with nothing (or the desktop) in front. Another window of the app in front is
// no activation. Notices are re-checked against the workspace when handled, so a stale notice, or
// the moment itself when nothing is active, reports nothing. Main executor only.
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
    // The running app's icon as PNG, drawn once per identifier.
    std::optional<Bytes> iconPNG(const RunningApp& app, const std::string& bundleID);

  private:
    FrontmostAppMonitor(Executor& executor, std::shared_ptr<Workspace> workspace);

    Executor& executor_;
    std::shared_ptr<Workspace> workspace_;
    std::map<std::string, Bytes> iconCache_;
    std::optional<std::string> lastReported_;
    bool reportPosted_ = false;
};

}  // namespace kestrune
