#pragma once
// The phone's launcher list: every installed application plus every running regular app, with
// running, active and hidden state, visible window counts and an icon version; icons, the four app
// actions and a debounced change notice. Main executor only.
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
    };

    static constexpr Duration kRescanAge = std::chrono::seconds(30);
    static constexpr Duration kChangeDelay = std::chrono::milliseconds(500);
    static constexpr int kIconSize = 96;
    static constexpr TimePoint kDistantPast = TimePoint::min();

    // hostBundleID is left out of every list. Observes the workspace's app changes.
    static std::shared_ptr<AppCatalog> create(Executor& executor, std::shared_ptr<Workspace> workspace,
                                              std::string hostBundleID);

    std::function<void()> onChange;
    // Set back to kDistantPast to make the next list come from a fresh scan.
    TimePoint scannedAt = kDistantPast;

    // The list, sorted; rescans first when the last scan is more than 30 s old.
    std::vector<MacApp> apps();
    void rescan();
    const std::map<std::string, Installed>& installed() const { return installed_; }
    // Visible windows per app.
    std::map<std::string, std::int64_t> windowCounts();

    std::optional<MacAppIcon> icon(const std::string& bundleID);
    std::vector<MacAppIcon> icons(const std::vector<std::string>& bundleIDs);

    // done(true) only when the caller should now ask the app for a new window; always called, on
    // the executor. Acts only on an identifier from the scanned or listed apps.
    void perform(AppAction action, const std::string& bundleID, std::function<void(bool)> done);
    // The new-window shortcut, pressed only when bundleID is the app in front; false otherwise.
    bool sendNewWindowShortcut(const std::string& bundleID);

    void scheduleChange();

  private:
    AppCatalog(Executor& executor, std::shared_ptr<Workspace> workspace, std::string hostBundleID);
    static void addInstalled(const WorkspaceEntry& entry, std::map<std::string, Installed>& into);
    bool isKnown(const std::string& bundleID) const;
    bool performNow(AppAction action, const std::string& bundleID);

    Executor& executor_;
    std::shared_ptr<Workspace> workspace_;
    std::string hostBundleID_;
    std::map<std::string, Installed> installed_;
    std::map<std::string, MacAppIcon> iconCache_;
    std::set<std::string> listed_;
    TaskHandle pendingChange_;
};

}  // namespace kestrune
