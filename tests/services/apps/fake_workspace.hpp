/*
 * Stands in for the desktop in tests: a test fills the fields, hands the object to the code under
 * test, and later reads back the counters and the call log. Queries answer straight from the
 * fields, and commands only append to calls without changing running or windows. A test that wants
 * an activation to show must therefore edit running itself and then call the matching notify
 * method, which fires the callback the code under test installed.
 */
#pragma once
// A workspace held in plain fields, recording what was asked of it.
#include <map>
#include <string>
#include <vector>

#include "platform/workspace.hpp"

namespace kestrune::testing {

// Arguments left out give an app with no name that is neither active nor hidden.
inline RunningApp runningApp(std::string id, std::string name = {}, bool active = false,
                             bool hidden = false) {
    RunningApp app;
    app.bundleID = std::move(id);
    app.name = std::move(name);
    app.isActive = active;
    app.isHidden = hidden;
    return app;
}

class FakeWorkspace final : public Workspace {
  public:
    std::vector<WorkspaceEntry> installed;
    std::map<std::string, WorkspaceEntry> entriesByURL;  // what readEntry finds
    std::map<std::string, std::string> urlsByID;         // what urlForBundleID finds
    std::vector<RunningApp> running;
    // Starts as an empty list, meaning no windows; set it to nullopt to play a window list that
    // could not be obtained.
    std::optional<std::vector<WorkspaceWindow>> windows = std::vector<WorkspaceWindow>{};
    std::map<std::string, Bytes> icons;         // by URL
    std::map<std::string, Bytes> runningIcons;  // by bundle ID
    std::vector<std::string> newWindowActions;  // URLs that have one

    int scans = 0;
    // Keyed by URL for installed icons and by "running:" plus the bundle ID for running ones, so
    // the two kinds are counted apart.
    std::map<std::string, int> iconDraws;
    std::vector<std::string> calls;  // "activate:id", "launch:url", ...

    std::vector<WorkspaceEntry> scanInstalled() override {
        ++scans;
        return installed;
    }
    std::optional<WorkspaceEntry> readEntry(const std::string& url) override {
        auto it = entriesByURL.find(url);
        if (it == entriesByURL.end()) return std::nullopt;
        return it->second;
    }
    std::optional<std::string> urlForBundleID(const std::string& id) override {
        auto it = urlsByID.find(id);
        if (it == urlsByID.end()) return std::nullopt;
        return it->second;
    }
    std::vector<RunningApp> runningApps() override { return running; }
    // The first app marked active wins, so a test should mark at most one; with none marked,
    // nothing is in front.
    std::optional<RunningApp> frontmostApp() override {
        for (const auto& app : running)
            if (app.isActive) return app;
        return std::nullopt;
    }
    std::optional<std::vector<WorkspaceWindow>> windowList() override { return windows; }
    std::optional<Bytes> iconPNG(const std::string& url, int) override {
        // Counted before the lookup, so requests that find no icon show up too and a test can tell
        // whether a miss was asked for again.
        ++iconDraws[url];
        auto it = icons.find(url);
        if (it == icons.end()) return std::nullopt;
        return it->second;
    }
    std::optional<Bytes> runningIconPNG(const RunningApp& app, int) override {
        ++iconDraws["running:" + app.bundleID];
        auto it = runningIcons.find(app.bundleID);
        if (it == runningIcons.end()) return std::nullopt;
        return it->second;
    }
    void activate(const std::string& id) override { calls.push_back("activate:" + id); }
    void hide(const std::string& id) override { calls.push_back("hide:" + id); }
    void terminate(const std::string& id) override { calls.push_back("terminate:" + id); }
    bool launch(const std::string& url) override {
        calls.push_back("launch:" + url);
        return true;
    }
    // Only a successful action is logged; a URL not in newWindowActions returns false and leaves
    // calls untouched.
    bool launchNewWindowAction(const std::string& url) override {
        for (const auto& u : newWindowActions) {
            if (u == url) {
                calls.push_back("newWindowAction:" + url);
                return true;
            }
        }
        return false;
    }
    bool postNewWindowShortcut() override {
        calls.push_back("shortcut");
        return true;
    }

    // Does nothing until a callback is installed, so a test may notify before or after the code
    // under test is listening.
    void notifyAppsChanged() {
        if (onAppsChanged) onAppsChanged();
    }
    void notifyActivation() {
        if (onActivation) onActivation();
    }
};

}  // namespace kestrune::testing
