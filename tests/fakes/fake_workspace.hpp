#pragma once
// A workspace held in plain fields, recording what was asked of it.
#include <map>
#include <string>
#include <vector>

#include "fakes/call_log.hpp"
#include "platform/workspace.hpp"

namespace kestrune::testing {

inline RunningApp runningApp(std::string id, std::string name = {}, bool active = false,
                             bool hidden = false) {
    RunningApp app;
    app.bundleID = std::move(id);
    app.name = std::move(name);
    app.isActive = active;
    app.isHidden = hidden;
    return app;
}

class FakeWorkspace final : public Workspace, public RecordsCalls {
  public:
    FakeWorkspace() : RecordsCalls("workspace") {}

    std::vector<WorkspaceEntry> installed;
    std::map<std::string, WorkspaceEntry> entriesByURL;  // what readEntry finds
    std::map<std::string, std::string> urlsByID;         // what urlForBundleID finds
    std::vector<RunningApp> running;
    std::optional<std::vector<WorkspaceWindow>> windows = std::vector<WorkspaceWindow>{};
    std::map<std::string, Bytes> icons;         // by URL
    std::map<std::string, Bytes> runningIcons;  // by bundle ID
    std::vector<std::string> newWindowActions;  // URLs that have one

    int scans = 0;
    std::map<std::string, int> iconDraws;
    std::vector<std::string> calls;  // "activate:id", "launch:url", ...

    std::vector<WorkspaceEntry> scanInstalled() override {
        ++scans;
        record("scanInstalled");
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
    std::vector<RunningApp> runningApps() override {
        record("runningApps");
        return running;
    }
    std::optional<RunningApp> frontmostApp() override {
        record("frontmostApp");
        for (const auto& app : running)
            if (app.isActive) return app;
        return std::nullopt;
    }
    std::optional<std::vector<WorkspaceWindow>> windowList() override {
        record("windowList");
        return windows;
    }
    std::optional<Bytes> iconPNG(const std::string& url, int) override {
        ++iconDraws[url];
        record("iconPNG " + url);
        auto it = icons.find(url);
        if (it == icons.end()) return std::nullopt;
        return it->second;
    }
    std::optional<Bytes> runningIconPNG(const RunningApp& app, int) override {
        ++iconDraws["running:" + app.bundleID];
        record("runningIconPNG " + app.bundleID);
        auto it = runningIcons.find(app.bundleID);
        if (it == runningIcons.end()) return std::nullopt;
        return it->second;
    }
    void activate(const std::string& id) override { note("activate:" + id); }
    void hide(const std::string& id) override { note("hide:" + id); }
    void terminate(const std::string& id) override { note("terminate:" + id); }
    bool launch(const std::string& url) override {
        note("launch:" + url);
        return true;
    }
    bool launchNewWindowAction(const std::string& url) override {
        for (const auto& u : newWindowActions) {
            if (u == url) {
                note("newWindowAction:" + url);
                return true;
            }
        }
        return false;
    }
    bool postNewWindowShortcut() override {
        note("shortcut");
        return true;
    }

    void notifyAppsChanged() {
        if (onAppsChanged) onAppsChanged();
    }
    void notifyActivation() {
        if (onActivation) onActivation();
    }

  private:
    void note(std::string line) {
        record(line);
        calls.push_back(std::move(line));
    }
};

}  // namespace kestrune::testing
