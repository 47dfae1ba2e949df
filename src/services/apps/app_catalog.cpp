#include "services/apps/app_catalog.hpp"

#include <utility>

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

// Owner, layer and both sizes must be known, the layer must be 0 and the size at least 120 by 80.
// A missing alpha passes, while zero does not. A window that is off screen still counts if it has
// a name.
bool countsAsVisible(const WorkspaceWindow& w) {
    if (!w.ownerBundleID || !w.layer || !w.width || !w.height) return false;
    if (*w.layer != 0 || *w.width < kMinWindowWidth || *w.height < kMinWindowHeight) return false;
    if (w.alpha && !(*w.alpha > 0)) return false;
    return w.isOnScreen || !w.name.empty();
}

using IconAnswer = std::function<void(std::optional<MacAppIcon>)>;

// One icon being drawn: where to answer, and the version it is drawn for.
struct IconDraw {
    std::string bundleID;
    std::string version;
    IconAnswer answer;
};

}  // namespace

// A list of icons asked for together, drawn one after another so an identifier asked twice is drawn
// once.
struct AppCatalog::IconWalk {
    std::vector<std::string> ids;
    std::size_t next = 0;
    std::vector<MacAppIcon> found;
    std::function<void(std::vector<MacAppIcon>)> done;
};

std::shared_ptr<AppCatalog> AppCatalog::create(Executor& executor, std::shared_ptr<Workspace> workspace,
                                               std::string hostBundleID) {
    std::shared_ptr<AppCatalog> catalog(
        new AppCatalog(executor, std::move(workspace), std::move(hostBundleID)));
    // The catalog owns the workspace and the workspace holds this callback, so capturing a shared
    // pointer would form a cycle that keeps both alive.
    std::weak_ptr<AppCatalog> weak = catalog;
    catalog->workspace_->onAppsChanged = [weak] {
        if (auto self = weak.lock()) self->scheduleChange();
    };
    return catalog;
}

AppCatalog::AppCatalog(Executor& executor, std::shared_ptr<Workspace> workspace, std::string hostBundleID)
    : executor_(executor), workspace_(std::move(workspace)), hostBundleID_(std::move(hostBundleID)) {}

void AppCatalog::addInstalled(const WorkspaceEntry& entry, std::map<std::string, Installed>& into) {
    // The first entry for an identifier wins, so scan order decides between duplicates.
    if (entry.bundleID.empty() || into.count(entry.bundleID)) return;
    into.emplace(entry.bundleID, Installed{entry.bundleID, entry.name, entry.url, entry.version});
}

void AppCatalog::rescan(std::function<void()> landed) {
    ++scanGeneration_;
    if (landed) afterScan_.emplace_back(scanGeneration_, std::move(landed));
    if (!scanning_) startScan();
}

void AppCatalog::afterScan(std::function<void()> fn) {
    afterScan_.emplace_back(scanGeneration_, std::move(fn));
    if (!scanning_) startScan();
}

void AppCatalog::startScan() {
    scanning_ = true;
    const std::uint64_t generation = scanGeneration_;
    const TimePoint began = executor_.now();
    std::weak_ptr<AppCatalog> weak = weak_from_this();
    workspace_->scanInstalled([weak, generation, began](std::vector<WorkspaceEntry> entries) {
        if (auto self = weak.lock()) self->scanLanded(generation, began, entries);
    });
}

void AppCatalog::scanLanded(std::uint64_t generation, TimePoint began,
                            const std::vector<WorkspaceEntry>& entries) {
    scanning_ = false;
    // Newer than what the catalogue holds even when asked for again since it began, so it is used;
    // but only the askers from before it began are answered, the others wait for the next scan.
    // So requests faster than a scan still refresh the list and answer every asker in turn.
    std::map<std::string, Installed> result;
    for (const auto& entry : entries) addInstalled(entry, result);
    const bool changed = result != installed_;
    installed_ = std::move(result);
    scannedAt = began;
    std::vector<std::function<void()>> answered;
    std::erase_if(afterScan_, [&](auto& waiter) {
        if (waiter.first > generation) return false;
        answered.push_back(std::move(waiter.second));
        return true;
    });
    // Posted: the answer may come inside the call that asked (apps() itself).
    for (auto& fn : answered) executor_.post(std::move(fn));
    if (generation != scanGeneration_) startScan();
    if (!changed) return;
    std::weak_ptr<AppCatalog> weak = weak_from_this();
    executor_.post([weak] {
        auto self = weak.lock();
        if (!self) return;
        if (auto fn = self->onChange) fn();
    });
}

std::map<std::string, std::int64_t> AppCatalog::windowCounts() {
    std::map<std::string, std::int64_t> counts;
    auto windows = workspace_->windowList();
    // Without a window list the counts are empty, and apps() then shows 0 windows for its running
    // apps.
    if (!windows) return counts;
    for (const auto& w : *windows)
        if (countsAsVisible(w)) ++counts[*w.ownerBundleID];
    return counts;
}

std::vector<MacApp> AppCatalog::apps() {
    if (!scanning_ && executor_.now() > scannedAt + kRescanAge) startScan();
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
        if (!installed_.count(id) && running.bundleURL && running.bundleEntry &&
            running.bundleEntry->bundleID == id)
            addInstalled(*running.bundleEntry, installed_);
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

void AppCatalog::icon(const std::string& bundleID, std::function<void(std::optional<MacAppIcon>)> done) {
    Executor& executor = executor_;
    auto draw = std::make_shared<IconDraw>();
    draw->bundleID = bundleID;
    draw->answer = [&executor, done = std::move(done)](std::optional<MacAppIcon> made) {
        executor.post([done, made = std::move(made)] {
            if (done) done(made);
        });
    };
    auto inst = installed_.find(bundleID);
    if (inst == installed_.end() && !listed_.count(bundleID) && !plausibleBundleID(bundleID))
        return draw->answer(std::nullopt);
    draw->version = inst == installed_.end() ? std::string() : inst->second.version;
    if (auto cached = iconCache_.find(bundleID);
        cached != iconCache_.end() && cached->second.version == draw->version)
        return draw->answer(cached->second);

    std::weak_ptr<AppCatalog> weak = weak_from_this();
    // Keeps what was drawn for this version; an app that updated since is drawn again next time.
    auto keep = [weak, draw](std::optional<Bytes> png) {
        if (!png) return draw->answer(std::nullopt);
        MacAppIcon made{draw->bundleID, draw->version, std::move(*png)};
        if (auto self = weak.lock()) self->iconCache_[draw->bundleID] = made;
        draw->answer(std::move(made));
    };
    // An app whose bundle has no icon (or that has no bundle) may still show its window's icon.
    auto fromWindow = [weak, draw, keep] {
        auto self = weak.lock();
        if (!self) return draw->answer(std::nullopt);
        for (const auto& running : self->workspace_->runningApps()) {
            if (running.bundleID == draw->bundleID)
                return self->workspace_->runningIconPNG(running, kIconSize, keep);
        }
        draw->answer(std::nullopt);
    };
    auto fromBundle = [weak, draw, keep, fromWindow](const std::string& url) {
        auto self = weak.lock();
        if (!self) return draw->answer(std::nullopt);
        self->workspace_->iconPNG(url, kIconSize, [keep, fromWindow](std::optional<Bytes> png) {
            if (png) return keep(std::move(png));
            fromWindow();
        });
    };
    if (inst != installed_.end()) return fromBundle(inst->second.url);
    workspace_->urlForBundleID(bundleID, [fromBundle, fromWindow](std::optional<std::string> url) {
        if (url) return fromBundle(*url);
        fromWindow();
    });
}

void AppCatalog::icons(const std::vector<std::string>& bundleIDs,
                       std::function<void(std::vector<MacAppIcon>)> done) {
    auto walk = std::make_shared<IconWalk>();
    walk->ids = bundleIDs;
    walk->done = std::move(done);
    std::weak_ptr<AppCatalog> weak = weak_from_this();
    executor_.post([weak, walk] { walkIcons(weak, walk); });
}

void AppCatalog::walkIcons(const std::weak_ptr<AppCatalog>& weak, const std::shared_ptr<IconWalk>& walk) {
    auto self = weak.lock();
    if (!self || walk->next == walk->ids.size()) {
        if (walk->done) walk->done(std::move(walk->found));
        return;
    }
    // Each step goes on from the previous icon's posted answer, so a long list never nests deeply.
    const std::string id = walk->ids[walk->next++];
    self->icon(id, [weak, walk](std::optional<MacAppIcon> made) {
        if (made) walk->found.push_back(std::move(*made));
        walkIcons(weak, walk);
    });
}

bool AppCatalog::isKnown(const std::string& bundleID) const {
    // An exact match only: desktop file ids may hold spaces or other punctuation.
    return bundleID != hostBundleID_ && (installed_.count(bundleID) != 0 || listed_.count(bundleID) != 0);
}

void AppCatalog::perform(AppAction action, const std::string& bundleID, std::function<void(bool)> done) {
    // An action before any list (a phone that remembers its list across our restart) still finds the
    // app: it waits for the first scan.
    if (scannedAt == kDistantPast) {
        std::weak_ptr<AppCatalog> weak = weak_from_this();
        return afterScan([weak, action, bundleID, done = std::move(done)] {
            if (auto self = weak.lock()) self->performNow(action, bundleID, done);
        });
    }
    performNow(action, bundleID, std::move(done));
}

void AppCatalog::performNow(AppAction action, const std::string& bundleID, std::function<void(bool)> done) {
    Executor& executor = executor_;
    auto finish = [&executor, done = std::move(done)](bool result) {
        executor.post([done, result] {
            if (done) done(result);
        });
    };
    if (!isKnown(bundleID)) {
        hostLog().info("app action for an unknown app ignored");
        return finish(false);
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
            return finish(false);
        case AppAction::quit:
            if (running) workspace_->terminate(bundleID);
            return finish(false);
        case AppAction::open:
        case AppAction::newWindow:
            break;
    }
    std::optional<std::string> url;
    if (running && running->bundleURL) url = running->bundleURL;
    if (!url) {
        if (auto inst = installed_.find(bundleID); inst != installed_.end()) url = inst->second.url;
    }
    // From here on only the workspace is needed: the answer comes even if the catalogue goes.
    std::shared_ptr<Workspace> workspace = workspace_;
    if (!running) {
        auto start = [workspace, finish](const std::string& at) {
            workspace->launch(at, [finish](bool launched) {
                if (!launched) hostLog().notice("could not launch an app");
                finish(false);
            });
        };
        if (url) return start(*url);
        return workspace->urlForBundleID(bundleID, [start, finish](std::optional<std::string> found) {
            if (found) return start(*found);
            finish(false);
        });
    }
    // A running app: its own new-window action when it has one, else to the front for the shortcut.
    if (action == AppAction::newWindow && url) {
        return workspace->launchNewWindowAction(*url, [workspace, bundleID, finish](bool launched) {
            if (launched) return finish(false);
            workspace->activate(bundleID);
            finish(true);
        });
    }
    workspace->activate(bundleID);
    finish(action == AppAction::newWindow);
}

bool AppCatalog::sendNewWindowShortcut(const std::string& bundleID) {
    // The shortcut call names no target, so the front app is checked right before it; another app
    // may have come forward since activate.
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
