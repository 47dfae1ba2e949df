/*
 * Joins three sources into one view of the desktop: desktop entries found by a scan, windows
 * reported over an X connection, and icons from the theme or from a window. Queries about running
 * apps go through snapshot(), which scans on first use, matches each client window to an entry and
 * groups the windows by app id. The result is cached until an X event, a rescan, a window request
 * or a posted task drops it. X events arrive in onReadable(), which clears the cache before it
 * calls the listeners. Without a display the scan, icon and launch paths still work, and the
 * running lists are empty or absent.
 */
#include "platform/linux/ewmh_apps/ewmh_workspace.hpp"

#include <sys/stat.h>

#include <algorithm>

#include "base/logger.hpp"
#include "platform/linux/xdg/app_launcher.hpp"
#include "platform/linux/xdg/exec_line.hpp"
#include "platform/linux/xdg/icon_renderer.hpp"

namespace kestrune {

namespace {

constexpr int kVersionIconSize = 96;

// Folds a file's identity into a running 64-bit FNV-1a hash, one byte at a time. Each value goes
// in as eight bytes, so a path character costs eight rounds, seven of them on zero bytes. An empty
// path or a file that stat cannot reach adds a single 0 after the path, so the hash changes once
// the file appears.
void mixFile(std::uint64_t& hash, const std::string& path) {
    auto mix = [&hash](std::uint64_t v) {
        for (int i = 0; i < 8; ++i) {
            hash ^= (v >> (i * 8)) & 0xff;
            hash *= 0x100000001b3ull;
        }
    };
    for (char c : path) mix(static_cast<unsigned char>(c));
    struct stat st {};
    if (path.empty() || stat(path.c_str(), &st) != 0) {
        mix(0);
        return;
    }
    mix(static_cast<std::uint64_t>(st.st_mtim.tv_sec) * 1000000000ull +
        static_cast<std::uint64_t>(st.st_mtim.tv_nsec));
    // The change time catches a file replaced by one that carries an old modification time, as
    // happens when timestamps are preserved on copying.
    mix(static_cast<std::uint64_t>(st.st_ctim.tv_sec) * 1000000000ull +
        static_cast<std::uint64_t>(st.st_ctim.tv_nsec));
    mix(static_cast<std::uint64_t>(st.st_size));
}

// Fills from the last digit backwards and keeps the leading zeros, so the text is 16 characters
// for any value: 0x2f gives fourteen zeros and then 2f.
std::string hex(std::uint64_t v) {
    static const char digits[] = "0123456789abcdef";
    std::string out(16, '0');
    for (int i = 15; i >= 0; --i, v >>= 4) out[static_cast<std::size_t>(i)] = digits[v & 0xf];
    return out;
}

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
      icons_(std::make_unique<xdg::IconLookup>(options_.icons)) {}

EwmhWorkspace::~EwmhWorkspace() {
    // The watch uses the connection's descriptor, so it ends before the members are destroyed and
    // that descriptor is closed.
    watch_.cancel();
}

void EwmhWorkspace::start() {
    connection_ = ewmh::EwmhConnection::open(options_.display);
    if (!connection_) {
        hostLog().notice("no X display for the app list");
        return;
    }
    connection_->watchRoot();
    // The callback holds a weak pointer; a strong one would let the watch, which this object owns,
    // keep the object alive.
    std::weak_ptr<EwmhWorkspace> weak = weak_from_this();
    watch_ = executor_.watch(connection_->fd(), kFdReadable, [weak](unsigned) {
        if (auto self = weak.lock()) self->onReadable();
    });
}

// Collects what happened into flags first and calls the listeners only after dispatch has
// returned, so a burst of events gives at most one call to each. Any event counts as an app
// change; only an active window change also counts as an activation.
void EwmhWorkspace::onReadable() {
    if (!connection_) return;
    bool active = false, apps = false, list = false;
    bool ok = connection_->dispatch([&](ewmh::EventKind kind) {
        apps = true;
        if (kind == ewmh::EventKind::activeWindowChanged) active = true;
        if (kind == ewmh::EventKind::clientListChanged) list = true;
    });
    if (!ok) {
        hostLog().notice("lost the X display for the app list");
        // The watch is cancelled while the descriptor is still open. Setting apps makes listeners
        // ask again, and they then find no running apps.
        watch_.cancel();
        connection_.reset();
        snapshot_.reset();
        apps = true;
    }
    if (apps) snapshot_.reset();
    if (list && connection_) snapshot();  // watches the new windows
    // Copies: a callback may replace itself.
    if (apps) {
        if (auto fn = onAppsChanged) fn();
    }
    if (active) {
        if (auto fn = onActivation) fn();
    }
}

void EwmhWorkspace::invalidate() {
    snapshot_.reset();
}

// The returned reference lasts only until snapshot_ is next reset, so callers copy what they need
// before doing anything that could invalidate it.
const EwmhWorkspace::Snapshot& EwmhWorkspace::snapshot() {
    if (snapshot_) return *snapshot_;
    if (!scanned_) scanInstalled();
    Snapshot snap;
    if (connection_) {
        std::vector<xcb_window_t> ids;
        for (auto& client : connection_->clients()) {
            // The pid is present only for clients on this machine, so a remote client's number is
            // never looked up in the local /proc. Without it the matcher gets an empty path and
            // has the two class strings to go by.
            std::string exe = client.pid ? "/proc/" + std::to_string(*client.pid) + "/exe" : std::string();
            const xdg::DesktopApp* app = matcher_.match(client.wmInstance, client.wmClass, exe);
            std::string id = app ? app->id : xdg::unmatchedAppId(client.wmInstance, client.wmClass);
            ids.push_back(client.id);
            snap.windows.push_back({std::move(client), std::move(id)});
        }
        snap.active = connection_->activeWindow();
        // Only windows not watched before are registered. With watched_ at {1, 2} and ids at {2,
        // 3}, just 3 is new, and watched_ becomes {2, 3}. Forgetting 1 matters because the server
        // can hand out the same id again for a new window.
        std::vector<xcb_window_t> fresh;
        for (auto w : ids)
            if (std::find(watched_.begin(), watched_.end(), w) == watched_.end()) fresh.push_back(w);
        if (!fresh.empty()) connection_->watchWindows(fresh);
        watched_ = std::move(ids);
    }
    // Groups windows into apps in order of each app's first window. An app starts as accessory and
    // hidden, and any single window can lift either: one minimised normal window plus one visible
    // window that skips the taskbar make a regular app that is not hidden.
    for (const auto& w : snap.windows) {
        auto it = std::find_if(snap.apps.begin(), snap.apps.end(),
                               [&](const RunningApp& a) { return a.bundleID == w.appId; });
        if (it == snap.apps.end()) {
            RunningApp app;
            app.bundleID = w.appId;
            const xdg::DesktopApp* entry = matcher_.byId(w.appId);
            app.name = entry ? entry->name : xdg::validUtf8(w.client.wmClass);
            if (entry) app.bundleURL = entry->path;
            app.activationPolicy = ActivationPolicy::accessory;
            app.isHidden = true;
            snap.apps.push_back(std::move(app));
            it = std::prev(snap.apps.end());
        }
        if (w.client.layer == 0 && !w.client.skipTaskbar) it->activationPolicy = ActivationPolicy::regular;
        if (!w.client.hidden) it->isHidden = false;
        if (snap.active == w.client.id) it->isActive = true;
    }
    snapshot_ = std::move(snap);
    // Replies can leave events queued inside xcb without the socket being readable.
    std::weak_ptr<EwmhWorkspace> weak = weak_from_this();
    // The snapshot is dropped here even if no event was waiting, so the cache serves only calls
    // made before this task runs. The task has to run later and not inside post(), because the
    // reference returned below points into snapshot_.
    executor_.post([weak] {
        if (auto self = weak.lock()) {
            self->onReadable();
            self->snapshot_.reset();
        }
    });
    return *snapshot_;
}

// The last field is a version string that changes when the entry file or its icon changes. The
// icon's resolved path is hashed too, so a switch to another icon file shows up even if neither
// file was modified.
WorkspaceEntry EwmhWorkspace::entryOf(const xdg::DesktopApp& app) {
    std::uint64_t hash = 0xcbf29ce484222325ull;
    mixFile(hash, app.path);
    mixFile(hash, icons_->find(app.icon, kVersionIconSize).value_or(""));
    return WorkspaceEntry{app.id, app.name, app.path, hex(hash)};
}

// Replaces the matcher and the icon lookup, so a pointer from entryAt() must not be kept across a
// scan. The matcher receives every entry, including those not shown, so their windows can still be
// matched; the returned list has only the shown ones.
std::vector<WorkspaceEntry> EwmhWorkspace::scanInstalled() {
    auto apps = xdg::scanApplications(options_.scan);
    matcher_ = xdg::AppMatcher(apps, options_.scan.searchPath);
    icons_ = std::make_unique<xdg::IconLookup>(options_.icons);  // sees icons installed since
    scanned_ = true;
    snapshot_.reset();
    std::vector<WorkspaceEntry> out;
    for (const auto& app : apps)
        if (app.shown) out.push_back(entryOf(app));
    return out;
}

const xdg::DesktopApp* EwmhWorkspace::entryAt(const std::string& url) {
    if (!scanned_) scanInstalled();
    return matcher_.byPath(url);
}

// Reads the file again under the id from the last scan, but leaves the matcher as it was, so
// launch() goes on using the scanned entry until the next scan. A path that scan did not find
// gives nothing.
std::optional<WorkspaceEntry> EwmhWorkspace::readEntry(const std::string& url) {
    const xdg::DesktopApp* known = entryAt(url);
    if (!known) return std::nullopt;
    auto fresh = xdg::readDesktopApp(url, known->id, options_.scan);
    if (!fresh || !fresh->shown) return std::nullopt;
    return entryOf(*fresh);
}

std::optional<std::string> EwmhWorkspace::urlForBundleID(const std::string& bundleID) {
    return xdg::findDesktopFile(bundleID, options_.scan);
}

std::vector<RunningApp> EwmhWorkspace::runningApps() {
    return snapshot().apps;
}

std::optional<RunningApp> EwmhWorkspace::frontmostApp() {
    const auto& snap = snapshot();
    for (const auto& app : snap.apps)
        if (app.isActive) return app;
    return std::nullopt;
}

// Nothing means there is no connection; an empty list means a connection that reported no windows.
std::optional<std::vector<WorkspaceWindow>> EwmhWorkspace::windowList() {
    if (!connection_) return std::nullopt;
    std::vector<WorkspaceWindow> out;
    for (const auto& w : snapshot().windows) {
        out.push_back(WorkspaceWindow{w.appId, w.client.layer, w.client.width, w.client.height,
                                      w.client.opacity, w.client.viewable, w.client.name});
    }
    return out;
}

std::optional<Bytes> EwmhWorkspace::iconPNG(const std::string& url, int size) {
    const xdg::DesktopApp* app = entryAt(url);
    if (!app) return std::nullopt;
    auto path = icons_->find(app->icon, size);
    if (!path) return std::nullopt;
    return xdg::renderIconPNG(*path, size);
}

std::optional<Bytes> EwmhWorkspace::runningIconPNG(const RunningApp& app, int size) {
    if (app.bundleURL) {
        if (auto png = iconPNG(*app.bundleURL, size)) return png;
    }
    if (!connection_) return std::nullopt;
    for (auto w : windowsOf(app.bundleID))
        if (auto png = connection_->windowIconPNG(w, size)) return png;
    return std::nullopt;
}

// Returns ids by value in client-list order, oldest first. activate() relies on that order, and
// the copy stays valid when the snapshot is dropped.
std::vector<xcb_window_t> EwmhWorkspace::windowsOf(const std::string& bundleID) {
    std::vector<xcb_window_t> out;
    for (const auto& w : snapshot().windows)
        if (w.appId == bundleID) out.push_back(w.client.id);
    return out;
}

void EwmhWorkspace::activate(const std::string& bundleID) {
    if (!connection_) return;
    // Every window comes back; the newest ends up in front.
    for (auto w : windowsOf(bundleID)) connection_->activate(w);
    invalidate();
}

void EwmhWorkspace::hide(const std::string& bundleID) {
    if (!connection_) return;
    for (auto w : windowsOf(bundleID)) connection_->minimise(w);
    invalidate();
}

void EwmhWorkspace::terminate(const std::string& bundleID) {
    if (!connection_) return;
    for (auto w : windowsOf(bundleID)) connection_->close(w);
    invalidate();
}

// Builds an argument vector from the Exec line, with the icon, name and path supplied for its
// field codes, and starts it without a shell. DISPLAY is set only when the options name a display.
bool EwmhWorkspace::launchExec(const xdg::DesktopApp& app, const std::string& exec) {
    auto argv = xdg::parseExecLine(exec, {app.icon, app.name, app.path});
    if (!argv) {
        hostLog().notice("an app's Exec line could not be read");
        return false;
    }
    xdg::LaunchRequest request;
    request.argv = std::move(*argv);
    request.workingDirectory = app.workingDirectory;
    request.searchPath = options_.scan.searchPath;
    if (!options_.display.empty()) request.env["DISPLAY"] = options_.display;
    return xdg::launchDetached(request);
}

bool EwmhWorkspace::launch(const std::string& url) {
    const xdg::DesktopApp* app = entryAt(url);
    if (!app) return false;
    return launchExec(*app, app->exec);
}

bool EwmhWorkspace::launchNewWindowAction(const std::string& url) {
    const xdg::DesktopApp* app = entryAt(url);
    if (!app) return false;
    const xdg::DesktopAction* action = app->newWindowAction();
    return action && launchExec(*app, action->exec);
}

// The chord names no window and goes to whichever has the keyboard focus, so the intended app must
// already be in front.
bool EwmhWorkspace::postNewWindowShortcut() {
    constexpr std::uint32_t kKeysymN = 0x006e;
    return connection_ && connection_->postControlChord(kKeysymN);
}

}  // namespace kestrune
