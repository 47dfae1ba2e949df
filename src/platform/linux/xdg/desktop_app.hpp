#pragma once
// The applications of the XDG data folders: desktop entries of type Application, found by desktop
// file id (the relative path with "/" turned into "-", ".desktop" dropped), the first folder winning.
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/xdg/desktop_entry.hpp"

namespace kestrune::xdg {

struct DesktopAction {
    std::string id;
    std::string name;
    std::string exec;  // escapes undone, quoting not yet
};

struct DesktopApp {
    std::string id;
    std::string path;  // the .desktop file
    std::string name;  // translated Name
    std::string icon;
    std::string exec;
    std::string workingDirectory;  // Path=
    std::string startupWMClass;
    std::vector<DesktopAction> actions;
    // False for NoDisplay, an OnlyShowIn/NotShowIn that leaves this desktop out, or a missing TryExec
    // program: such an entry still names its app when it runs, but is not listed.
    bool shown = true;

    // The entry's action that opens a new window, if it has one.
    const DesktopAction* newWindowAction() const;
};

struct ScanOptions {
    std::vector<std::string> applicationDirs;  // highest precedence first
    Locale locale;
    std::vector<std::string> currentDesktops;  // XDG_CURRENT_DESKTOP, split at ':'
    std::string searchPath;                    // PATH, for TryExec
    std::size_t maxEntries = 4096;
    int maxDepth = 4;

    // $XDG_DATA_HOME/applications then each $XDG_DATA_DIRS/applications, with their defaults.
    static ScanOptions fromEnvironment();
};

// Every application entry by id, in precedence order; Hidden=true entries (deleted ones) and
// entries of another Type are left out but still hide the same id in later folders.
std::vector<DesktopApp> scanApplications(const ScanOptions& options);

// Reads one file as an application; nothing when it is not one (or is deleted).
std::optional<DesktopApp> readDesktopApp(const std::string& path, const std::string& id,
                                         const ScanOptions& options);

// The desktop file id of the first folder that holds an entry for id, and its path.
std::optional<std::string> findDesktopFile(const std::string& id, const ScanOptions& options);

// The XDG data folders, highest precedence first: $XDG_DATA_HOME, each of $XDG_DATA_DIRS (with their
// defaults), then the flatpak and snap export folders that exist and are not listed yet.
std::vector<std::string> xdgDataDirs();

// An executable found as given (with a '/') or on searchPath.
std::optional<std::string> findProgram(const std::string& name, const std::string& searchPath);

}  // namespace kestrune::xdg
