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
    if (auto it = iconCache_.find(front->bundleID); it != iconCache_.end()) return report(*front, it->second);
    drawIcon(*front, true);
}

void FrontmostAppMonitor::report(const RunningApp& front, std::optional<Bytes> icon) {
    ActiveApp app{front.bundleID, front.name.empty() ? front.bundleID : front.name, std::move(icon)};
    if (auto fn = onChange) fn(app);
}

std::optional<Bytes> FrontmostAppMonitor::iconPNG(const RunningApp& app, const std::string& bundleID) {
    if (auto it = iconCache_.find(bundleID); it != iconCache_.end()) return it->second;
    drawIcon(app, false);
    // A workspace that answers at once has drawn it already.
    if (auto it = iconCache_.find(bundleID); it != iconCache_.end()) return it->second;
    return std::nullopt;
}

void FrontmostAppMonitor::drawIcon(const RunningApp& app, bool reportWhenDrawn) {
    auto [it, first] = drawing_.emplace(app.bundleID, reportWhenDrawn);
    it->second = it->second || reportWhenDrawn;
    if (!first) return;
    std::weak_ptr<FrontmostAppMonitor> weak = weak_from_this();
    workspace_->runningIconPNG(app, kIconSize, [weak, id = app.bundleID](std::optional<Bytes> png) {
        if (auto self = weak.lock()) self->iconDrawn(id, std::move(png));
    });
}

void FrontmostAppMonitor::iconDrawn(const std::string& bundleID, std::optional<Bytes> png) {
    auto it = drawing_.find(bundleID);
    if (it == drawing_.end()) return;
    const bool reportNow = it->second;
    drawing_.erase(it);
    // A failed drawing is tried again next time.
    if (png) iconCache_[bundleID] = *png;
    if (!reportNow || lastReported_ != bundleID) return;
    // Only if it is still in front: a switch while the icon was drawn has been reported by itself.
    auto front = workspace_->frontmostApp();
    if (front && front->bundleID == bundleID) report(*front, std::move(png));
}

}  // namespace kestrune
