#pragma once
// The workspace on an X11 desktop: installed apps from the XDG desktop entries, running apps from
// the window manager's client list grouped by the entry each window belongs to, icons from the icon
// theme (or the window), launching without a shell and window requests through EWMH.
//
// Main never waits for the desktop. File work (scans, icon files, launches) runs on a files worker;
// every X read with a reply (the client list, window icons, the keyboard map for a shortcut) runs on
// a window worker with its own connection, which keeps the running-app snapshot. Main's connection
// only receives the window manager's change notices, which make the snapshot read again, and sends
// requests that have no reply.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/executor.hpp"
#include "base/refreshed_snapshot.hpp"
#include "base/serial_queue.hpp"
#include "platform/linux/ewmh_apps/desktop_files.hpp"
#include "platform/linux/ewmh_apps/ewmh_connection.hpp"
#include "platform/linux/ewmh_apps/running_apps_snapshot.hpp"
#include "platform/linux/xdg/desktop_app.hpp"
#include "platform/linux/xdg/icon_theme.hpp"
#include "platform/workspace.hpp"

namespace kestrune {

struct EwmhWorkspaceOptions {
    std::string display;  // for our connections and the DISPLAY of launched apps; empty: $DISPLAY
    xdg::ScanOptions scan = xdg::ScanOptions::fromEnvironment();
    xdg::IconThemeOptions icons = xdg::IconThemeOptions::fromEnvironment();
    // How often the running apps are read again besides the change notices (window sizes and names
    // change without one).
    Duration snapshotInterval = std::chrono::seconds(1);
};

class EwmhWorkspace final : public Workspace, public std::enable_shared_from_this<EwmhWorkspace> {
  public:
    static std::shared_ptr<EwmhWorkspace> create(Executor& executor, EwmhWorkspaceOptions options);
    // Waits for a file read in progress on the files worker; a blocked X read is interrupted.
    ~EwmhWorkspace() override;

    void scanInstalled(Answer<std::vector<WorkspaceEntry>> done) override;
    void urlForBundleID(const std::string& bundleID, Answer<std::optional<std::string>> done) override;
    void iconPNG(const std::string& url, int size, Answer<std::optional<Bytes>> done) override;
    void runningIconPNG(const RunningApp& app, int size, Answer<std::optional<Bytes>> done) override;
    std::vector<RunningApp> runningApps() override;
    std::optional<RunningApp> frontmostApp() override;
    std::optional<std::vector<WorkspaceWindow>> windowList() override;
    void activate(const std::string& bundleID) override;
    void hide(const std::string& bundleID) override;
    void terminate(const std::string& bundleID) override;
    void launch(const std::string& url, Answer<bool> done) override;
    void launchNewWindowAction(const std::string& url, Answer<bool> done) override;
    bool postNewWindowShortcut() override;

    bool connected() const { return events_ != nullptr; }
    // True once the running apps have been read.
    bool hasSnapshot() const { return snapshot_ && snapshot_->value().has_value(); }

  private:
    EwmhWorkspace(Executor& executor, EwmhWorkspaceOptions options);
    void start();
    void onReadable();
    void startSnapshot();
    void catalogueChanged();
    void snapshotChanged();
    const RunningAppsSnapshot& current() const;
    std::vector<xcb_window_t> windowsOf(const std::string& bundleID) const;
    void windowIconPNG(const std::string& bundleID, int size, Answer<std::optional<Bytes>> done);
    // Runs read on the files worker and posts its result to done on main.
    template <class T, class Read>
    void onFiles(Answer<T> done, Read read);

    Executor& executor_;
    EwmhWorkspaceOptions options_;
    std::unique_ptr<ewmh::EwmhConnection> events_;
    std::shared_ptr<ewmh::EwmhConnection> reader_;  // the window worker's
    TaskHandle watch_;
    std::shared_ptr<CatalogueSlot> catalogue_ = std::make_shared<CatalogueSlot>();
    std::shared_ptr<DesktopFiles> files_;
    std::unique_ptr<SerialQueue> filesQueue_;
    std::shared_ptr<RefreshedSnapshot<RunningAppsSnapshot>> snapshot_;
    TaskHandle firstScanWait_;
    std::optional<RunningAppsSnapshot> seen_;  // what the notices were last sent for
    std::vector<xcb_window_t> watched_;
};

}  // namespace kestrune
