#pragma once
// The phone's launcher list: every installed application plus every running regular app, with
// running, active and hidden state, visible window counts and an icon version; icons, the four app
// actions and a debounced change notice. Main executor only, and it never waits: the folder scan and
// the icons come from the workspace's workers, the running apps from its snapshot. A list asked for
// while no scan has landed holds what the catalogue has; onChange tells when a scan brought more.
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/executor.hpp"
#include "platform/workspace.hpp"
#include "protocol/host_records.hpp"

namespace kestrune {

class AppCatalog final : public std::enable_shared_from_this<AppCatalog> {
  public:
    struct Installed {
        std::string bundleID;
        std::string name;
        std::string url;
        std::string version;  // the app's iconVersion and the version of its icon
        bool operator==(const Installed&) const = default;
    };

    static constexpr Duration kRescanAge = std::chrono::seconds(30);
    static constexpr Duration kChangeDelay = std::chrono::milliseconds(500);
    static constexpr int kIconSize = 96;
    static constexpr TimePoint kDistantPast = TimePoint::min();

    // hostBundleID is left out of every list. Observes the workspace's app changes.
    static std::shared_ptr<AppCatalog> create(Executor& executor, std::shared_ptr<Workspace> workspace,
                                              std::string hostBundleID);

    // After a change of the running apps (debounced) and after a scan that changed the installed ones.
    std::function<void()> onChange;
    // When the scan that the installed apps come from began; kDistantPast before the first one.
    TimePoint scannedAt = kDistantPast;

    // The list, sorted, from what the catalogue has now. Starts a scan when the last one began more
    // than 30 s ago and none is running.
    std::vector<MacApp> apps();
    // Starts a fresh scan; one still running no longer counts, as it may have missed what the caller
    // asks about. landed, if given, is posted once the fresh result is in (not if the catalogue goes).
    void rescan(std::function<void()> landed = {});
    bool isScanning() const { return scanning_; }
    const std::map<std::string, Installed>& installed() const { return installed_; }
    // Visible windows per app.
    std::map<std::string, std::int64_t> windowCounts();

    // One icon per identifier that has one, in the order asked; done is posted once all are in.
    void icons(const std::vector<std::string>& bundleIDs, std::function<void(std::vector<MacAppIcon>)> done);
    void icon(const std::string& bundleID, std::function<void(std::optional<MacAppIcon>)> done);

    // done(true) only when the caller should now ask the app for a new window; called once, on the
    // executor (unless the catalogue goes before the first scan it waits for). Acts only on an
    // identifier from the scanned or listed apps.
    void perform(AppAction action, const std::string& bundleID, std::function<void(bool)> done);
    // The new-window shortcut, pressed only when bundleID is the app in front; false otherwise.
    bool sendNewWindowShortcut(const std::string& bundleID);

    void scheduleChange();

  private:
    struct IconWalk;
    AppCatalog(Executor& executor, std::shared_ptr<Workspace> workspace, std::string hostBundleID);
    static void addInstalled(const WorkspaceEntry& entry, std::map<std::string, Installed>& into);
    void startScan();
    void scanLanded(std::uint64_t generation, TimePoint began, const std::vector<WorkspaceEntry>& entries);
    void afterScan(std::function<void()> fn);
    bool isKnown(const std::string& bundleID) const;
    void performNow(AppAction action, const std::string& bundleID, std::function<void(bool)> done);
    static void walkIcons(const std::weak_ptr<AppCatalog>& weak, const std::shared_ptr<IconWalk>& walk);

    Executor& executor_;
    std::shared_ptr<Workspace> workspace_;
    std::string hostBundleID_;
    std::map<std::string, Installed> installed_;
    std::map<std::string, MacAppIcon> iconCache_;
    std::set<std::string> listed_;
    TaskHandle pendingChange_;
    // Scans: one at a time, each answering the askers of its generation and before.
    std::uint64_t scanGeneration_ = 0;
    bool scanning_ = false;
    // Each with the generation whose scan answers it.
    std::vector<std::pair<std::uint64_t, std::function<void()>>> afterScan_;
};

}  // namespace kestrune
