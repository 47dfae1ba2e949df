#pragma once
// The desktop's applications as the app catalogue and the frontmost-app monitor see them: the
// installed ones, the running ones with their windows, their icons, and the few things the phone may
// ask of them. Main executor only. Nothing here waits for the desktop: reads of files or of the X
// server run on the workspace's workers and answer later, and the running apps come from a snapshot
// those workers keep.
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
    // The entry at bundleURL as the snapshot read it; nothing when it is not a listable application.
    std::optional<WorkspaceEntry> bundleEntry;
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
    bool operator==(const WorkspaceWindow&) const = default;
};

class Workspace {
  public:
    // Called once, on the main executor. Callers must not rely on whether that happens before the
    // call returns (the Linux workspace always answers later, from its workers).
    template <class T>
    using Answer = std::function<void(T)>;

    virtual ~Workspace() = default;

    // Every bundle in the application folders, in precedence order, each identifier once.
    virtual void scanInstalled(Answer<std::vector<WorkspaceEntry>> done) = 0;
    // Where the application with this identifier lives, looked up afresh.
    virtual void urlForBundleID(const std::string& bundleID, Answer<std::optional<std::string>> done) = 0;
    // The icon of the bundle at url, drawn into a size x size bitmap, as PNG.
    virtual void iconPNG(const std::string& url, int size, Answer<std::optional<Bytes>> done) = 0;
    // The running app's own icon (its bundle's, else its window's).
    virtual void runningIconPNG(const RunningApp& app, int size, Answer<std::optional<Bytes>> done) = 0;

    // From the snapshot, at once: empty (or nothing) until its first read has arrived.
    virtual std::vector<RunningApp> runningApps() = 0;
    virtual std::optional<RunningApp> frontmostApp() = 0;
    // Nothing when no window list is available.
    virtual std::optional<std::vector<WorkspaceWindow>> windowList() = 0;

    // Brings the app's windows back and to the front.
    virtual void activate(const std::string& bundleID) = 0;
    virtual void hide(const std::string& bundleID) = 0;
    // A polite quit: its windows are asked to close. Never a signal.
    virtual void terminate(const std::string& bundleID) = 0;
    // Starts the application at url; false when it could not be started.
    virtual void launch(const std::string& url, Answer<bool> done) = 0;
    // Starts the bundle's own new-window action; false when it has none or it failed.
    virtual void launchNewWindowAction(const std::string& url, Answer<bool> done) = 0;
    // Presses the new-window shortcut in the frontmost app; false when the desktop cannot.
    virtual bool postNewWindowShortcut() = 0;

    // The snapshot shows apps launched, terminated, activated, hidden or shown, or windows changed.
    std::function<void()> onAppsChanged;
    // The snapshot shows another active window: the frontmost app may have changed.
    std::function<void()> onActivation;
};

}  // namespace kestrune
