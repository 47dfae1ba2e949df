/*
 * Finds desktop entry files below the XDG data folders and turns them into application records.
 * ScanOptions::fromEnvironment gathers the folders, locale, desktop names and search path.
 * scanApplications and findDesktopFile hand the folders one by one to walk, which derives an id
 * from each file's relative path and passes it to a visitor. The first function's visitor reads
 * each id it has not met before through readDesktopApp; the second's stops at the id it wants.
 * Both rely on the folder order, because the first folder to hold an id wins.
 */
#include "platform/linux/xdg/desktop_app.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <set>

namespace kestrune::xdg {

namespace fs = std::filesystem;

namespace {

// Empty items vanish: "/a::/b:" gives /a and /b.
std::vector<std::string> splitAt(const std::string& s, char sep) {
    std::vector<std::string> out;
    std::string item;
    for (char c : s) {
        if (c == sep) {
            if (!item.empty()) out.push_back(item);
            item.clear();
        } else {
            item += c;
        }
    }
    if (!item.empty()) out.push_back(item);
    return out;
}

std::string env(const char* name, const std::string& fallback) {
    const char* v = std::getenv(name);
    // A variable that is set but empty counts as unset.
    return v && *v ? std::string(v) : fallback;
}

bool intersects(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    for (const auto& x : a)
        if (std::find(b.begin(), b.end(), x) != b.end()) return true;
    return false;
}

// Lets new-window, New_Window and NewWindow all compare equal.
std::string normalisedActionId(const std::string& id) {
    std::string out;
    for (char c : id)
        if (c != '-' && c != '_') out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Walks one applications folder, calling visit(id, path) for each .desktop file, sorted by name so
// the result does not depend on the directory order. False once visit asked to stop.
template <class Visit>
bool walk(const fs::path& dir, const std::string& prefix, int depth, const ScanOptions& options,
          Visit& visit) {
    std::error_code ec;
    fs::directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec);
    // A folder that cannot be opened, such as one that does not exist, counts as empty. Returning
    // false here would end the scan of the later folders too.
    if (ec) return true;
    std::vector<fs::directory_entry> items;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        items.push_back(*it);
        // Bounds the memory spent on one folder: at most maxEntries + 1 items are held.
        if (items.size() > options.maxEntries) break;
    }
    std::sort(items.begin(), items.end(),
              [](const auto& a, const auto& b) { return a.path().filename() < b.path().filename(); });
    for (const auto& item : items) {
        std::string file = item.path().filename().string();
        if (file.empty() || file.front() == '.') continue;
        std::error_code sec;
        // is_directory follows symlinks, so the depth limit is also what ends a link that loops
        // back to a parent. The top folder has depth 0; with maxDepth 4, folders four levels below
        // it are still read. A false from a nested walk is passed up so that the whole walk stops.
        if (item.is_directory(sec)) {
            if (depth < options.maxDepth &&
                !walk(item.path(), prefix + file + "-", depth + 1, options, visit))
                return false;
        } else if (file.size() > 8 && file.ends_with(".desktop") && item.is_regular_file(sec)) {
            // The suffix has 8 characters, so kde/foo.desktop, walked with the prefix "kde-", gets
            // the id kde-foo. Only the id is made valid UTF-8; the path keeps its bytes, or the
            // file could not be opened by it.
            if (!visit(validUtf8(prefix + file.substr(0, file.size() - 8)), item.path().string()))
                return false;
        }
    }
    return true;
}

}  // namespace

// The first matching action in the order of the Actions key wins. The pointer leads into actions
// and is lost when that vector changes.
const DesktopAction* DesktopApp::newWindowAction() const {
    for (const auto& action : actions) {
        auto n = normalisedActionId(action.id);
        if (n == "newwindow" || n == "newemptywindow") return &action;
    }
    return nullptr;
}

std::vector<std::string> xdgDataDirs() {
    std::string home = env("HOME", "/");
    std::vector<std::string> dirs = {env("XDG_DATA_HOME", home + "/.local/share")};
    for (const auto& d : splitAt(env("XDG_DATA_DIRS", "/usr/local/share:/usr/share"), ':')) dirs.push_back(d);
    for (const std::string& extra :
         {home + "/.local/share/flatpak/exports/share", std::string("/var/lib/flatpak/exports/share"),
          std::string("/var/lib/snapd/desktop")}) {
        // With an error_code, a folder that is missing or cannot be examined gives false instead
        // of an exception.
        std::error_code ec;
        if (std::find(dirs.begin(), dirs.end(), extra) == dirs.end() && fs::is_directory(extra, ec))
            dirs.push_back(extra);
    }
    return dirs;
}

ScanOptions ScanOptions::fromEnvironment() {
    ScanOptions options;
    for (const auto& d : xdgDataDirs()) options.applicationDirs.push_back(d + "/applications");
    options.locale = Locale::fromEnvironment();
    // Without the variable the list is empty: an entry with OnlyShowIn is then not shown, and
    // NotShowIn has no effect.
    options.currentDesktops = splitAt(env("XDG_CURRENT_DESKTOP", ""), ':');
    options.searchPath = env("PATH", "/usr/local/bin:/usr/bin:/bin");
    return options;
}

std::optional<std::string> findProgram(const std::string& name, const std::string& searchPath) {
    if (name.empty()) return std::nullopt;
    // A name with a slash bypasses searchPath; a relative one is taken from the current directory.
    if (name.find('/') != std::string::npos) {
        if (access(name.c_str(), X_OK) == 0) return name;
        return std::nullopt;
    }
    for (const auto& dir : splitAt(searchPath, ':')) {
        std::string candidate = dir + "/" + name;
        std::error_code ec;
        // Folders usually carry the execute bit too and would pass access alone, hence the test
        // for a regular file.
        if (fs::is_regular_file(candidate, ec) && access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return std::nullopt;
}

std::optional<DesktopApp> readDesktopApp(const std::string& path, const std::string& id,
                                         const ScanOptions& options) {
    auto file = KeyFile::load(path);
    const std::string g = kDesktopEntryGroup;
    if (!file || !file->hasGroup(g)) return std::nullopt;
    if (file->raw(g, "Type").value_or("") != "Application" || file->boolean(g, "Hidden")) return std::nullopt;
    DesktopApp app;
    app.id = id;
    app.path = path;
    app.name = validUtf8(file->localeString(g, "Name", options.locale).value_or(""));
    app.icon = file->localeString(g, "Icon", options.locale).value_or("");
    app.exec = file->string(g, "Exec").value_or("");
    app.workingDirectory = file->string(g, "Path").value_or("");
    app.startupWMClass = file->string(g, "StartupWMClass").value_or("");
    if (app.name.empty()) return std::nullopt;
    for (const auto& actionId : file->list(g, "Actions")) {
        std::string group = "Desktop Action " + actionId;
        auto exec = file->string(group, "Exec");
        // An action without Exec is skipped, while one without a Name is kept with an empty name.
        if (!exec) continue;
        app.actions.push_back(
            {actionId, file->localeString(group, "Name", options.locale).value_or(""), *exec});
    }
    auto only = file->list(g, "OnlyShowIn");
    auto tryExec = file->string(g, "TryExec");
    // The entry is returned even when one of these holds; only its shown flag drops. With
    // OnlyShowIn=GNOME; and the desktops ubuntu and GNOME it stays shown, with KDE alone it does
    // not. An empty OnlyShowIn restricts nothing, but a TryExec that is present and empty finds no
    // program and unlists the entry, as does a missing Exec.
    if (file->boolean(g, "NoDisplay") || (!only.empty() && !intersects(only, options.currentDesktops)) ||
        intersects(file->list(g, "NotShowIn"), options.currentDesktops) ||
        (tryExec && !findProgram(*tryExec, options.searchPath)) || app.exec.empty())
        app.shown = false;
    return app;
}

std::vector<DesktopApp> scanApplications(const ScanOptions& options) {
    std::vector<DesktopApp> apps;
    std::set<std::string> seen;
    std::size_t files = 0;
    auto visit = [&](const std::string& id, const std::string& path) {
        // This count runs across all folders, unlike the cap in walk, and includes files whose id
        // is a duplicate. Reaching it ends the scan but keeps the entries read so far.
        if (++files > options.maxEntries) return false;
        // The id is recorded before the file is read, so a file that yields no application still
        // blocks its id in later folders.
        if (!seen.insert(id).second) return true;
        if (auto app = readDesktopApp(path, id, options)) apps.push_back(std::move(*app));
        return true;
    };
    for (const auto& dir : options.applicationDirs)
        if (!walk(dir, "", 0, options, visit)) break;
    return apps;
}

// Compares ids without reading the files, so the path may belong to an entry that readDesktopApp
// turns down. Here false from the visitor means found, and it ends both the walk and the loop over
// the folders.
std::optional<std::string> findDesktopFile(const std::string& id, const ScanOptions& options) {
    std::optional<std::string> found;
    auto visit = [&](const std::string& fileId, const std::string& path) {
        if (fileId != id) return true;
        found = path;
        return false;
    };
    for (const auto& dir : options.applicationDirs)
        if (!walk(dir, "", 0, options, visit)) break;
    return found;
}

}  // namespace kestrune::xdg
