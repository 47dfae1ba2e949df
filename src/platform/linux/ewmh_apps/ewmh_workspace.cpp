#include "platform/linux/ewmh_apps/ewmh_workspace.hpp"

#include <algorithm>

#include "base/after_if_alive.hpp"
#include "base/logger.hpp"

namespace kestrune {

namespace {

// The running apps are first read once the first scan has landed, so that windows carry their
// entries' names from the start; a slow scan holds them back no longer than this.
constexpr Duration kFirstScanWait = std::chrono::seconds(1);
constexpr std::uint32_t kKeysymN = 0x006e;

}  // namespace

// Construction and start() are separate because start() calls weak_from_this(), which yields a
// usable pointer only once a shared_ptr owns the object.
std::shared_ptr<EwmhWorkspace> EwmhWorkspace::create(Executor& executor, EwmhWorkspaceOptions options) {
    std::shared_ptr<EwmhWorkspace> workspace(new EwmhWorkspace(executor, std::move(options)));
    workspace->start();
    return workspace;
}

EwmhWorkspace::EwmhWorkspace(Executor& executor, EwmhWorkspaceOptions options)
    : executor_(executor),
      options_(std::move(options)),
      files_(std::make_shared<DesktopFiles>(options_.scan, options_.icons, options_.display, catalogue_)),
      filesQueue_(std::make_unique<SerialQueue>("workspace-files")) {}

EwmhWorkspace::~EwmhWorkspace() {
    watch_.cancel();
    firstScanWait_.cancel();
    files_->stopped = true;
    filesQueue_.reset();
    snapshot_.reset();
}

void EwmhWorkspace::start() {
    // The first scan names the running windows; its list goes nowhere else.
    scanInstalled([](std::vector<WorkspaceEntry>) {});
    events_ = ewmh::EwmhConnection::open(options_.display);
    if (events_) reader_ = ewmh::EwmhConnection::open(options_.display);
    if (!events_ || !reader_) {
        events_.reset();
        reader_.reset();
        hostLog().notice("no X display for the app list");
        return;
    }
    events_->watchRoot();
    std::weak_ptr<EwmhWorkspace> weak = weak_from_this();
    watch_ = executor_.watch(events_->fd(), kFdReadable, [weak](unsigned) {
        if (auto self = weak.lock()) self->onReadable();
    });
    // Events that came in with the replies of the set-up already wait inside xcb.
    executor_.post([weak] {
        if (auto self = weak.lock()) self->onReadable();
    });
    firstScanWait_ =
        afterIfAlive(executor_, kFirstScanWait, weak, [](EwmhWorkspace& self) { self.startSnapshot(); });
}

void EwmhWorkspace::startSnapshot() {
    if (snapshot_ || !reader_) return;
    firstScanWait_.cancel();
    RefreshedSnapshot<RunningAppsSnapshot>::Options options;
    options.label = "workspace-windows";
    options.interval = options_.snapshotInterval;
    options.read = [reader = reader_, catalogue = catalogue_] {
        const std::shared_ptr<const DesktopCatalogue> entries = catalogue->get();
        return readRunningApps(*reader, entries.get());
    };
    options.interrupt = [reader = reader_] { reader->interrupt(); };
    snapshot_ = RefreshedSnapshot<RunningAppsSnapshot>::start(executor_, std::move(options));
    std::weak_ptr<EwmhWorkspace> weak = weak_from_this();
    snapshot_->onChange = [weak] {
        if (auto self = weak.lock()) self->snapshotChanged();
    };
}

void EwmhWorkspace::catalogueChanged() {
    // Windows are named by the entries: read them again with the new ones.
    if (!snapshot_)
        startSnapshot();
    else
        snapshot_->refresh();
}

void EwmhWorkspace::onReadable() {
    if (!events_) return;
    bool notified = false;
    const bool ok = events_->dispatch([&](ewmh::EventKind) { notified = true; });
    if (!ok) {
        hostLog().notice("lost the X display for the app list");
        watch_.cancel();
        events_.reset();
        notified = true;
    }
    if (notified && snapshot_) snapshot_->refresh();
}

void EwmhWorkspace::snapshotChanged() {
    const RunningAppsSnapshot& now = current();
    std::vector<xcb_window_t> ids;
    std::vector<xcb_window_t> fresh;
    for (const auto& w : now.windows) {
        ids.push_back(w.client.id);
        if (std::find(watched_.begin(), watched_.end(), w.client.id) == watched_.end())
            fresh.push_back(w.client.id);
    }
    // From now on their state changes (minimised, shown again) come as notices too.
    if (events_ && !fresh.empty()) events_->watchWindows(fresh);
    watched_ = std::move(ids);
    const bool apps = !seen_ || seen_->apps != now.apps || seen_->windows != now.windows;
    const bool active = !seen_ || seen_->active != now.active;
    seen_ = now;
    // Copies: a callback may replace itself.
    if (apps) {
        if (auto fn = onAppsChanged) fn();
    }
    if (active) {
        if (auto fn = onActivation) fn();
    }
}

const RunningAppsSnapshot& EwmhWorkspace::current() const {
    static const RunningAppsSnapshot empty;
    if (!snapshot_ || !snapshot_->value()) return empty;
    return *snapshot_->value();
}

template <class T, class Read>
void EwmhWorkspace::onFiles(Answer<T> done, Read read) {
    filesQueue_->async([files = files_, &main = executor_, done = std::move(done), read = std::move(read)] {
        if (files->stopped) return;
        T result = read(*files);
        main.post([done, result = std::move(result)] { done(result); });
    });
}

void EwmhWorkspace::scanInstalled(Answer<std::vector<WorkspaceEntry>> done) {
    std::weak_ptr<EwmhWorkspace> weak = weak_from_this();
    onFiles<std::vector<WorkspaceEntry>>(
        [weak, done = std::move(done)](std::vector<WorkspaceEntry> entries) {
            if (auto self = weak.lock()) self->catalogueChanged();
            done(std::move(entries));
        },
        [](DesktopFiles& files) { return files.scan()->listed; });
}

void EwmhWorkspace::urlForBundleID(const std::string& bundleID, Answer<std::optional<std::string>> done) {
    onFiles<std::optional<std::string>>(
        std::move(done), [bundleID](DesktopFiles& files) { return files.urlForBundleID(bundleID); });
}

void EwmhWorkspace::iconPNG(const std::string& url, int size, Answer<std::optional<Bytes>> done) {
    onFiles<std::optional<Bytes>>(std::move(done),
                                  [url, size](DesktopFiles& files) { return files.iconPNG(url, size); });
}

void EwmhWorkspace::runningIconPNG(const RunningApp& app, int size, Answer<std::optional<Bytes>> done) {
    std::weak_ptr<EwmhWorkspace> weak = weak_from_this();
    auto fromWindow = [weak, id = app.bundleID, size, done] {
        if (auto self = weak.lock()) return self->windowIconPNG(id, size, done);
        done(std::nullopt);
    };
    if (!app.bundleURL) return fromWindow();
    onFiles<std::optional<Bytes>>(
        [fromWindow, done](std::optional<Bytes> png) {
            if (png) return done(std::move(png));
            fromWindow();
        },
        [url = *app.bundleURL, size](DesktopFiles& files) { return files.iconPNG(url, size); });
}

void EwmhWorkspace::windowIconPNG(const std::string& bundleID, int size, Answer<std::optional<Bytes>> done) {
    if (!snapshot_) {
        executor_.post([done] { done(std::nullopt); });
        return;
    }
    snapshot_->runOnWorker([reader = reader_, windows = windowsOf(bundleID), size, &main = executor_, done] {
        std::optional<Bytes> png;
        for (auto w : windows) {
            png = reader->windowIconPNG(w, size);
            if (png) break;
        }
        main.post([done, png] { done(png); });
    });
}

std::vector<RunningApp> EwmhWorkspace::runningApps() {
    return current().apps;
}

std::optional<RunningApp> EwmhWorkspace::frontmostApp() {
    for (const auto& app : current().apps)
        if (app.isActive) return app;
    return std::nullopt;
}

std::optional<std::vector<WorkspaceWindow>> EwmhWorkspace::windowList() {
    if (!connected()) return std::nullopt;
    std::vector<WorkspaceWindow> out;
    for (const auto& w : current().windows) {
        out.push_back(WorkspaceWindow{w.appId, w.client.layer, w.client.width, w.client.height,
                                      w.client.opacity, w.client.viewable, w.client.name});
    }
    return out;
}

std::vector<xcb_window_t> EwmhWorkspace::windowsOf(const std::string& bundleID) const {
    std::vector<xcb_window_t> out;
    for (const auto& w : current().windows)
        if (w.appId == bundleID) out.push_back(w.client.id);
    return out;
}

void EwmhWorkspace::activate(const std::string& bundleID) {
    if (!events_) return;
    // Every window comes back; the newest ends up in front.
    for (auto w : windowsOf(bundleID)) events_->activate(w);
    if (snapshot_) snapshot_->refresh();
}

void EwmhWorkspace::hide(const std::string& bundleID) {
    if (!events_) return;
    for (auto w : windowsOf(bundleID)) events_->minimise(w);
    if (snapshot_) snapshot_->refresh();
}

void EwmhWorkspace::terminate(const std::string& bundleID) {
    if (!events_) return;
    for (auto w : windowsOf(bundleID)) events_->close(w);
    if (snapshot_) snapshot_->refresh();
}

void EwmhWorkspace::launch(const std::string& url, Answer<bool> done) {
    onFiles<bool>(std::move(done), [url](DesktopFiles& files) { return files.launch(url); });
}

void EwmhWorkspace::launchNewWindowAction(const std::string& url, Answer<bool> done) {
    onFiles<bool>(std::move(done), [url](DesktopFiles& files) { return files.launchNewWindowAction(url); });
}

bool EwmhWorkspace::postNewWindowShortcut() {
    // The keyboard map is read on the window worker; without XTest nothing is sent at all.
    if (!snapshot_ || !reader_->hasXTest()) return false;
    snapshot_->runOnWorker([reader = reader_] {
        if (!reader->postControlChord(kKeysymN))
            hostLog().notice("the new-window shortcut could not be pressed");
    });
    return true;
}

}  // namespace kestrune
