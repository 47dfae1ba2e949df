#include "services/apps/app_catalog.hpp"

#include "base/after_if_alive.hpp"
#include "base/logger.hpp"
#include "services/apps/app_name_order.hpp"

namespace kestrune {

namespace {

constexpr double kMinWindowWidth = 120;
constexpr double kMinWindowHeight = 80;
constexpr std::size_t kMaxBundleIDLength = 255;

// Identifiers come from the phone: one we did not list is looked up elsewhere only when plain.
bool plausibleBundleID(const std::string& id) {
    if (id.empty() || id.size() > kMaxBundleIDLength) return false;
    for (char c : id) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                  c == '_' || c == '-' || c == '+';
        if (!ok) return false;
    }
    return true;
}

bool countsAsVisible(const WorkspaceWindow& w) {
    if (!w.ownerBundleID || !w.layer || !w.width || !w.height) return false;
    if (*w.layer != 0 || *w.width < kMinWindowWidth || *w.height < kMinWindowHeight) return false;
    if (w.alpha && !(*w.alpha > 0)) return false;
    return w.isOnScreen || !w.name.empty();
}

}  // namespace

std::shared_ptr<AppCatalog> AppCatalog::create(Executor& executor, std::shared_ptr<Workspace> workspace,
                                               std::string hostBundleID) {
    std::shared_ptr<AppCatalog> catalog(
        new AppCatalog(executor, std::move(workspace), std::move(hostBundleID)));
    std::weak_ptr<AppCatalog> weak = catalog;
    catalog->workspace_->onAppsChanged = [weak] {
        if (auto self = weak.lock()) self->scheduleChange();
    };
    return catalog;
}

AppCatalog::AppCatalog(Executor& executor, std::shared_ptr<Workspace> workspace, std::string hostBundleID)
    : executor_(executor), workspace_(std::move(workspace)), hostBundleID_(std::move(hostBundleID)) {}

void AppCatalog::addInstalled(const WorkspaceEntry& entry, std::map<std::string, Installed>& into) {
    if (entry.bundleID.empty() || into.count(entry.bundleID)) return;
    into.emplace(entry.bundleID, Installed{entry.bundleID, entry.name, entry.url, entry.version});
}

void AppCatalog::rescan() {
    std::map<std::string, Installed> result;
    for (const auto& entry : workspace_->scanInstalled()) addInstalled(entry, result);
    installed_ = std::move(result);
    scannedAt = executor_.now();
}

std::map<std::string, std::int64_t> AppCatalog::windowCounts() {
    std::map<std::string, std::int64_t> counts;
    auto windows = workspace_->windowList();
    if (!windows) return counts;
    for (const auto& w : *windows)
        if (countsAsVisible(w)) ++counts[*w.ownerBundleID];
    return counts;
}

std::vector<MacApp> AppCatalog::apps() {
    if (executor_.now() > scannedAt + kRescanAge) rescan();
    std::map<std::string, MacApp> result;
    for (const auto& [id, app] : installed_) {
        if (id == hostBundleID_) continue;
        result[id] = MacApp{id, app.name, false, false, false, 0, app.version};
    }
    auto counts = windowCounts();
    for (const auto& running : workspace_->runningApps()) {
        const std::string& id = running.bundleID;
        if (running.activationPolicy != ActivationPolicy::regular || id.empty() || id == hostBundleID_)
            continue;
        if (!installed_.count(id) && running.bundleURL) {
            if (auto entry = workspace_->readEntry(*running.bundleURL); entry && entry->bundleID == id)
                addInstalled(*entry, installed_);
        }
        auto it = result.find(id);
        if (it == result.end()) {
            auto inst = installed_.find(id);
            MacApp fresh{id,
                         running.name.empty() ? id : running.name,
                         false,
                         false,
                         false,
                         0,
                         inst == installed_.end() ? std::string() : inst->second.version};
            it = result.emplace(id, std::move(fresh)).first;
        }
        MacApp& app = it->second;
        app.isRunning = true;
        app.isActive = running.isActive;
        app.isHidden = running.isHidden;
        auto count = counts.find(id);
        app.windowCount = count == counts.end() ? 0 : count->second;
    }
    std::vector<MacApp> list;
    list.reserve(result.size());
    listed_.clear();
    for (auto& [id, app] : result) {
        listed_.insert(id);
        list.push_back(std::move(app));
    }
    sortAppsByName(list);
    return list;
}

std::optional<MacAppIcon> AppCatalog::icon(const std::string& bundleID) {
    auto inst = installed_.find(bundleID);
    if (inst == installed_.end() && !listed_.count(bundleID) && !plausibleBundleID(bundleID))
        return std::nullopt;
    std::string version = inst == installed_.end() ? std::string() : inst->second.version;
    if (auto cached = iconCache_.find(bundleID);
        cached != iconCache_.end() && cached->second.version == version)
        return cached->second;
    std::optional<Bytes> png;
    std::optional<std::string> url = inst != installed_.end() ? std::optional<std::string>(inst->second.url)
                                                              : workspace_->urlForBundleID(bundleID);
    if (url) png = workspace_->iconPNG(*url, kIconSize);
    if (!png) {
        // An app whose bundle has no icon (or that has no bundle) may still show its window's icon.
        for (const auto& running : workspace_->runningApps()) {
            if (running.bundleID != bundleID) continue;
            png = workspace_->runningIconPNG(running, kIconSize);
            break;
        }
    }
    if (!png) return std::nullopt;
    MacAppIcon made{bundleID, version, std::move(*png)};
    iconCache_[bundleID] = made;
    return made;
}

std::vector<MacAppIcon> AppCatalog::icons(const std::vector<std::string>& bundleIDs) {
    std::vector<MacAppIcon> out;
    for (const auto& id : bundleIDs)
        if (auto made = icon(id)) out.push_back(std::move(*made));
    return out;
}

bool AppCatalog::isKnown(const std::string& bundleID) const {
    // An exact match only: desktop file ids may hold spaces or other punctuation.
    return bundleID != hostBundleID_ && (installed_.count(bundleID) != 0 || listed_.count(bundleID) != 0);
}

bool AppCatalog::performNow(AppAction action, const std::string& bundleID) {
    // An action before any list (a phone that remembers its list across our restart) still finds the app.
    if (scannedAt == kDistantPast) rescan();
    if (!isKnown(bundleID)) {
        hostLog().info("app action for an unknown app ignored");
        return false;
    }
    std::optional<RunningApp> running;
    for (auto& app : workspace_->runningApps()) {
        if (app.bundleID == bundleID) {
            running = std::move(app);
            break;
        }
    }
    switch (action) {
        case AppAction::hide:
            if (running) workspace_->hide(bundleID);
            return false;
        case AppAction::quit:
            if (running) workspace_->terminate(bundleID);
            return false;
        case AppAction::open:
        case AppAction::newWindow:
            break;
    }
    std::optional<std::string> url;
    if (running && running->bundleURL) url = running->bundleURL;
    if (!url) {
        if (auto inst = installed_.find(bundleID); inst != installed_.end()) url = inst->second.url;
    }
    if (!url && !running) url = workspace_->urlForBundleID(bundleID);
    if (!running) {
        if (!url) return false;
        if (!workspace_->launch(*url)) hostLog().notice("could not launch an app");
        return false;
    }
    // A running app: its own new-window action when it has one, else to the front for the shortcut.
    if (action == AppAction::newWindow && url && workspace_->launchNewWindowAction(*url)) return false;
    workspace_->activate(bundleID);
    return action == AppAction::newWindow;
}

void AppCatalog::perform(AppAction action, const std::string& bundleID, std::function<void(bool)> done) {
    bool result = performNow(action, bundleID);
    executor_.post([done = std::move(done), result] {
        if (done) done(result);
    });
}

bool AppCatalog::sendNewWindowShortcut(const std::string& bundleID) {
    auto front = workspace_->frontmostApp();
    if (!front || front->bundleID != bundleID) {
        hostLog().info("new-window shortcut skipped: the app is not in front");
        return false;
    }
    return workspace_->postNewWindowShortcut();
}

void AppCatalog::scheduleChange() {
    pendingChange_.cancel();
    pendingChange_ = afterIfAlive(executor_, kChangeDelay, weak_from_this(), [](AppCatalog& self) {
        if (self.onChange) self.onChange();
    });
}

}  // namespace kestrune
