#pragma once
// The workspace's file side: the scan of the application folders, the icons drawn from the icon
// theme, desktop-file look-ups and launches. Each of these may wait on the file system (a folder on a
// hung network mount waits for ever), so they run on the workspace's files worker, never on main.
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/bytes.hpp"
#include "platform/linux/xdg/app_matcher.hpp"
#include "platform/linux/xdg/desktop_app.hpp"
#include "platform/linux/xdg/icon_theme.hpp"
#include "platform/workspace.hpp"

namespace kestrune {

// What one scan found: the entries to list and the matcher that names running windows. Never
// changed once made, so both workers may read it.
struct DesktopCatalogue {
    xdg::AppMatcher matcher;
    std::vector<WorkspaceEntry> listed;          // in precedence order
    std::map<std::string, WorkspaceEntry> byID;  // the listed ones
};

// The latest catalogue, handed from the files worker to the window worker.
class CatalogueSlot {
  public:
    std::shared_ptr<const DesktopCatalogue> get() const {
        std::lock_guard lock(mutex_);
        return catalogue_;
    }
    void set(std::shared_ptr<const DesktopCatalogue> catalogue) {
        std::lock_guard lock(mutex_);
        catalogue_ = std::move(catalogue);
    }

  private:
    mutable std::mutex mutex_;
    std::shared_ptr<const DesktopCatalogue> catalogue_;
};

// Files worker only, apart from stopped.
class DesktopFiles {
  public:
    // display: the DISPLAY of launched apps; empty leaves ours.
    DesktopFiles(xdg::ScanOptions scan, xdg::IconThemeOptions icons, std::string display,
                 std::shared_ptr<CatalogueSlot> slot);

    // Scans the folders again and puts the result into the slot.
    std::shared_ptr<const DesktopCatalogue> scan();
    std::optional<Bytes> iconPNG(const std::string& url, int size);
    std::optional<std::string> urlForBundleID(const std::string& bundleID);
    bool launch(const std::string& url);
    bool launchNewWindowAction(const std::string& url);

    // Set from main when the workspace goes: queued work is skipped.
    std::atomic<bool> stopped = false;

  private:
    const DesktopCatalogue& current();
    WorkspaceEntry entryOf(const xdg::DesktopApp& app);
    bool launchExec(const xdg::DesktopApp& app, const std::string& exec);

    xdg::ScanOptions scanOptions_;
    xdg::IconThemeOptions iconOptions_;
    std::string display_;
    std::shared_ptr<CatalogueSlot> slot_;
    std::unique_ptr<xdg::IconLookup> icons_;
    std::shared_ptr<const DesktopCatalogue> current_;
};

}  // namespace kestrune
