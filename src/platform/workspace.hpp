#pragma once
// The desktop's applications as the app catalogue and the frontmost-app monitor see them: the
// installed ones, the running ones with their windows, their icons, and the few things the phone may
// ask of them. Main executor only.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/bytes.hpp"

namespace kestrune {

// An installed application, read from its bundle (on Linux: its desktop entry).
struct WorkspaceEntry {
    std::string bundleID;
    std::string name;
    std::string url;      // where it was read from; the key for icons and launching
    std::string version;  // changes whenever its icon would
    bool operator==(const WorkspaceEntry&) const = default;
};

enum class ActivationPolicy { regular, accessory, prohibited };

struct RunningApp {
    std::string bundleID;  // never empty
    std::string name;      // the localized name; may be empty
    ActivationPolicy activationPolicy = ActivationPolicy::regular;
    bool isActive = false;
    bool isHidden = false;
    std::optional<std::string> bundleURL;
    bool operator==(const RunningApp&) const = default;
};

// One window of the window list. Optional members are the ones a window may lack.
struct WorkspaceWindow {
    std::optional<std::string> ownerBundleID;
    std::optional<int> layer;  // 0 for ordinary application windows
    std::optional<double> width;
    std::optional<double> height;
    std::optional<double> alpha;
    bool isOnScreen = false;
    std::string name;
};

class Workspace {
  public:
    virtual ~Workspace() = default;

    // Every bundle in the application folders, in precedence order, each identifier once.
    virtual std::vector<WorkspaceEntry> scanInstalled() = 0;
    // The entry at url, or nothing when it is not a listable application.
    virtual std::optional<WorkspaceEntry> readEntry(const std::string& url) = 0;
    // Where the application with this identifier lives, looked up afresh.
    virtual std::optional<std::string> urlForBundleID(const std::string& bundleID) = 0;

    virtual std::vector<RunningApp> runningApps() = 0;
    virtual std::optional<RunningApp> frontmostApp() = 0;
    // Nothing when no window list is available.
    virtual std::optional<std::vector<WorkspaceWindow>> windowList() = 0;

    // The icon of the bundle at url, drawn into a size x size bitmap, as PNG.
    virtual std::optional<Bytes> iconPNG(const std::string& url, int size) = 0;
    // The running app's own icon (its window's icon, else its bundle's).
    virtual std::optional<Bytes> runningIconPNG(const RunningApp& app, int size) = 0;

    // Brings the app's windows back and to the front.
    virtual void activate(const std::string& bundleID) = 0;
    virtual void hide(const std::string& bundleID) = 0;
    // A polite quit: its windows are asked to close. Never a signal.
    virtual void terminate(const std::string& bundleID) = 0;
    // Starts the application at url. False when it could not be started.
    virtual bool launch(const std::string& url) = 0;
    // Starts the bundle's own new-window action; false when it has none or it failed.
    virtual bool launchNewWindowAction(const std::string& url) = 0;
    // Presses the new-window shortcut in the frontmost app.
    virtual bool postNewWindowShortcut() = 0;

    // Apps launched, terminated, activated, hidden or shown; may come in bursts.
    std::function<void()> onAppsChanged;
    // The frontmost app may have changed.
    std::function<void()> onActivation;
};

}  // namespace kestrune
