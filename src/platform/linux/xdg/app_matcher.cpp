/*
 * Builds three lookup tables from a list of desktop entries and uses them to name the entry behind
 * a window. The constructor fills the tables once with indices into its own copy of the list;
 * match then tries window class, lowercased id and resolved executable, in that order, and returns
 * the first hit. Returned pointers lead into that copy, so they last no longer than the matcher. A
 * window that no entry fits can get a restricted, length-limited name from unmatchedAppId instead.
 */
#include "platform/linux/xdg/app_matcher.hpp"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <set>

#include "platform/linux/xdg/exec_line.hpp"

namespace kestrune::xdg {

namespace {

std::string lower(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Programs that start other programs say nothing about which app runs.
bool isLauncher(const std::string& program) {
    // Compared by file name alone, so env and /usr/bin/env both count.
    static const std::set<std::string> launchers = {"env",     "sh",   "bash",    "dash",   "zsh",
                                                    "flatpak", "snap", "python3", "python", "perl",
                                                    "java",    "gjs",  "electron"};
    return launchers.count(std::filesystem::path(program).filename().string()) != 0;
}

// Follows symlinks, so two names of one binary compare equal. Empty when the path does not
// resolve.
std::string canonical(const std::string& path) {
    std::error_code ec;
    auto p = std::filesystem::canonical(path, ec);
    return ec ? std::string() : p.string();
}

}  // namespace

AppMatcher::AppMatcher(const std::vector<DesktopApp>& apps, const std::string& searchPath) : apps_(apps) {
    std::set<std::string> ambiguous;
    // Listed entries win over unlisted ones; among equals the earlier folder wins.
    std::vector<std::size_t> order(apps_.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return apps_[a].shown && !apps_[b].shown; });
    for (std::size_t i : order) {
        const auto& app = apps_[i];
        // emplace leaves an existing key alone, so the first entry in this order owns a class or
        // id that several share.
        if (!app.startupWMClass.empty()) byWMClass_.emplace(app.startupWMClass, i);
        byLowerId_.emplace(lower(app.id), i);
        auto argv = parseExecLine(app.exec, {app.icon, app.name, app.path});
        // An entry skipped here can still be found by its class or id.
        if (!argv || isLauncher(argv->front())) continue;
        if (auto program = findProgram(argv->front(), searchPath)) {
            auto resolved = canonical(*program);
            // The path stays in the map until the loop ends: erased at the second entry, it would
            // be free for a third one to claim.
            if (!resolved.empty() && !byProgram_.emplace(resolved, i).second) ambiguous.insert(resolved);
        }
    }
    // A program that several entries start says nothing about which of them runs.
    for (const auto& program : ambiguous) byProgram_.erase(program);
}

const DesktopApp* AppMatcher::match(const std::string& wmInstance, const std::string& wmClass,
                                    const std::string& exePath) const {
    // Both names are tried here before either is tried as an id, so an instance equal to some
    // StartupWMClass beats a class equal to some id. Case matters here, but not for ids.
    for (const auto& key : {wmClass, wmInstance}) {
        if (key.empty()) continue;
        if (auto it = byWMClass_.find(key); it != byWMClass_.end()) return &apps_[it->second];
    }
    for (const auto& key : {wmClass, wmInstance}) {
        if (key.empty()) continue;
        if (auto it = byLowerId_.find(lower(key)); it != byLowerId_.end()) return &apps_[it->second];
    }
    if (!exePath.empty()) {
        auto resolved = canonical(exePath);
        // An executable that cannot be resolved is looked up as given.
        if (auto it = byProgram_.find(resolved.empty() ? exePath : resolved); it != byProgram_.end())
            return &apps_[it->second];
    }
    return nullptr;
}

const DesktopApp* AppMatcher::byPath(const std::string& path) const {
    for (const auto& app : apps_)
        if (app.path == path) return &app;
    return nullptr;
}

const DesktopApp* AppMatcher::byId(const std::string& id) const {
    for (const auto& app : apps_)
        if (app.id == id) return &app;
    return nullptr;
}

std::string unmatchedAppId(const std::string& wmInstance, const std::string& wmClass) {
    std::string source = !wmClass.empty() ? wmClass : !wmInstance.empty() ? wmInstance : "unknown";
    std::string id = "x11.";
    // "Foo Bar" becomes x11.foo_bar.
    for (char c : lower(source)) {
        bool ok = std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '-';
        id += ok ? c : '_';
        // The prefix counts towards the limit, so at most 124 characters of the name are kept.
        if (id.size() >= 128) break;
    }
    return id;
}

}  // namespace kestrune::xdg
