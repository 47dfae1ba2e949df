#pragma once
// The workspace on an X11 desktop: installed apps from the XDG desktop entries, running apps from
// the window manager's client list grouped by the entry each window belongs to, icons from the icon
// theme (or the window), launching without a shell and window requests through EWMH.
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/executor.hpp"
#include "platform/linux/ewmh_apps/ewmh_connection.hpp"
#include "platform/linux/xdg/app_matcher.hpp"
#include "platform/linux/xdg/desktop_app.hpp"
#include "platform/linux/xdg/icon_theme.hpp"
#include "platform/workspace.hpp"

namespace kestrune {

struct EwmhWorkspaceOptions {
    std::string display;  // for our connection and the DISPLAY of launched apps; empty: $DISPLAY
    xdg::ScanOptions scan = xdg::ScanOptions::fromEnvironment();
    xdg::IconThemeOptions icons = xdg::IconThemeOptions::fromEnvironment();
};

class EwmhWorkspace final : public Workspace, public std::enable_shared_from_this<EwmhWorkspace> {
  public:
    static std::shared_ptr<EwmhWorkspace> create(Executor& executor, EwmhWorkspaceOptions options);
    ~EwmhWorkspace() override;

    std::vector<WorkspaceEntry> scanInstalled() override;
    std::optional<WorkspaceEntry> readEntry(const std::string& url) override;
    std::optional<std::string> urlForBundleID(const std::string& bundleID) override;
    std::vector<RunningApp> runningApps() override;
    std::optional<RunningApp> frontmostApp() override;
    std::optional<std::vector<WorkspaceWindow>> windowList() override;
    std::optional<Bytes> iconPNG(const std::string& url, int size) override;
    std::optional<Bytes> runningIconPNG(const RunningApp& app, int size) override;
    void activate(const std::string& bundleID) override;
    void hide(const std::string& bundleID) override;
    void terminate(const std::string& bundleID) override;
    bool launch(const std::string& url) override;
    bool launchNewWindowAction(const std::string& url) override;
    bool postNewWindowShortcut() override;

    bool connected() const { return connection_ != nullptr; }

  private:
    struct Window {
        ewmh::ClientWindow client;
        std::string appId;
    };
    struct Snapshot {
        std::vector<Window> windows;  // client-list order (oldest first)
        std::vector<RunningApp> apps;
        std::optional<xcb_window_t> active;
    };

    EwmhWorkspace(Executor& executor, EwmhWorkspaceOptions options);
    void start();
    void onReadable();
    const Snapshot& snapshot();
    void invalidate();
    WorkspaceEntry entryOf(const xdg::DesktopApp& app);
    const xdg::DesktopApp* entryAt(const std::string& url);
    bool launchExec(const xdg::DesktopApp& app, const std::string& exec);
    std::vector<xcb_window_t> windowsOf(const std::string& bundleID);

    Executor& executor_;
    EwmhWorkspaceOptions options_;
    std::unique_ptr<ewmh::EwmhConnection> connection_;
    TaskHandle watch_;
    std::unique_ptr<xdg::IconLookup> icons_;
    xdg::AppMatcher matcher_;
    bool scanned_ = false;
    std::optional<Snapshot> snapshot_;
    std::vector<xcb_window_t> watched_;
};

}  // namespace kestrune
