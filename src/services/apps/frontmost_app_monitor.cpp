#include "services/apps/frontmost_app_monitor.hpp"

namespace kestrune {

std::shared_ptr<FrontmostAppMonitor> FrontmostAppMonitor::create(Executor& executor,
                                                                 std::shared_ptr<Workspace> workspace) {
    std::shared_ptr<FrontmostAppMonitor> monitor(new FrontmostAppMonitor(executor, std::move(workspace)));
    std::weak_ptr<FrontmostAppMonitor> weak = monitor;
    monitor->workspace_->onActivation = [weak] {
        if (auto self = weak.lock()) self->handleActivation();
    };
    return monitor;
}

FrontmostAppMonitor::FrontmostAppMonitor(Executor& executor, std::shared_ptr<Workspace> workspace)
    : executor_(executor), workspace_(std::move(workspace)) {}

FrontmostAppMonitor::~FrontmostAppMonitor() {
    workspace_->onActivation = nullptr;
}

void FrontmostAppMonitor::handleActivation(std::optional<std::string> activated) {
    // A burst of plain notices (one per window property change) is looked at once. A pending named
    // notice cannot stand in for a plain one: it reports nothing once another app is in front.
    bool plain = !activated;
    if (plain && reportPosted_) return;
    if (plain) reportPosted_ = true;
    std::weak_ptr<FrontmostAppMonitor> weak = weak_from_this();
    executor_.post([weak, plain, activated = std::move(activated)] {
        auto self = weak.lock();
        if (!self) return;
        if (plain) self->reportPosted_ = false;
        self->reportFrontmostApp(activated);
    });
}

void FrontmostAppMonitor::reportFrontmostApp(const std::optional<std::string>& activated) {
    auto front = workspace_->frontmostApp();
    if (!front || front->bundleID.empty()) {
        // The desktop, or nothing, in front: whatever comes next is an activation, even the app
        // that was in front before.
        lastReported_.reset();
        return;
    }
    if (activated && *activated != front->bundleID) return;
    // Switching between windows of one app is not a new frontmost app.
    if (lastReported_ == front->bundleID) return;
    lastReported_ = front->bundleID;
    ActiveApp app{front->bundleID, front->name.empty() ? front->bundleID : front->name,
                  iconPNG(*front, front->bundleID)};
    if (onChange) onChange(app);
}

std::optional<Bytes> FrontmostAppMonitor::iconPNG(const RunningApp& app, const std::string& bundleID) {
    if (auto it = iconCache_.find(bundleID); it != iconCache_.end()) return it->second;
    auto png = workspace_->runningIconPNG(app, kIconSize);
    if (!png) {
        iconCache_.erase(bundleID);
        return std::nullopt;
    }
    iconCache_[bundleID] = *png;
    return png;
}

}  // namespace kestrune
