#pragma once
// A workspace held in plain fields, recording what was asked of it. The fields standing for the
// snapshot (running, windows) are read at once and record nothing, as the snapshot's reads cost
// nothing; the slow reads (the scan, URL look-ups, icon draws, launches) record when they run, which
// is on worker when a test sets one.
#include <map>
#include <string>
#include <vector>

#include "base/executor.hpp"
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
    std::map<std::string, WorkspaceEntry> entriesByURL;  // what the snapshot reads at a bundle URL
    std::map<std::string, std::string> urlsByID;         // what urlForBundleID finds
    std::vector<RunningApp> running;
    std::optional<std::vector<WorkspaceWindow>> windows = std::vector<WorkspaceWindow>{};
    std::map<std::string, Bytes> icons;         // by URL
    std::map<std::string, Bytes> runningIcons;  // by bundle ID
    std::vector<std::string> newWindowActions;  // URLs that have one

    // Where the slow reads run (none: inside the call) and where their answers are posted (none:
    // answered where the read ran). A read sees the fields as they are when it runs.
    std::function<void(std::function<void()>)> worker;
    Executor* main = nullptr;

    int scans = 0;
    std::map<std::string, int> iconDraws;
    std::vector<std::string> calls;  // "activate:id", "launch:url", ...

    void scanInstalled(Answer<std::vector<WorkspaceEntry>> done) override {
        slow(std::move(done), [this] {
            ++scans;
            record("scanInstalled");
            return installed;
        });
    }
    void urlForBundleID(const std::string& id, Answer<std::optional<std::string>> done) override {
        slow(std::move(done), [this, id]() -> std::optional<std::string> {
            record("urlForBundleID " + id);
            auto it = urlsByID.find(id);
            if (it == urlsByID.end()) return std::nullopt;
            return it->second;
        });
    }
    void iconPNG(const std::string& url, int, Answer<std::optional<Bytes>> done) override {
        slow(std::move(done), [this, url]() -> std::optional<Bytes> {
            ++iconDraws[url];
            record("iconPNG " + url);
            auto it = icons.find(url);
            if (it == icons.end()) return std::nullopt;
            return it->second;
        });
    }
    void runningIconPNG(const RunningApp& app, int, Answer<std::optional<Bytes>> done) override {
        slow(std::move(done), [this, id = app.bundleID]() -> std::optional<Bytes> {
            ++iconDraws["running:" + id];
            record("runningIconPNG " + id);
            auto it = runningIcons.find(id);
            if (it == runningIcons.end()) return std::nullopt;
            return it->second;
        });
    }
    std::vector<RunningApp> runningApps() override {
        std::vector<RunningApp> out = running;
        for (auto& app : out) {
            if (!app.bundleURL || app.bundleEntry) continue;
            if (auto it = entriesByURL.find(*app.bundleURL); it != entriesByURL.end())
                app.bundleEntry = it->second;
        }
        return out;
    }
    std::optional<RunningApp> frontmostApp() override {
        for (const auto& app : runningApps())
            if (app.isActive) return app;
        return std::nullopt;
    }
    std::optional<std::vector<WorkspaceWindow>> windowList() override { return windows; }
    void activate(const std::string& id) override { note("activate:" + id); }
    void hide(const std::string& id) override { note("hide:" + id); }
    void terminate(const std::string& id) override { note("terminate:" + id); }
    void launch(const std::string& url, Answer<bool> done) override {
        slow(std::move(done), [this, url] {
            note("launch:" + url);
            return true;
        });
    }
    void launchNewWindowAction(const std::string& url, Answer<bool> done) override {
        slow(std::move(done), [this, url] {
            for (const auto& u : newWindowActions) {
                if (u == url) {
                    note("newWindowAction:" + url);
                    return true;
                }
            }
            return false;
        });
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
    template <class T, class Read>
    void slow(Answer<T> done, Read read) {
        auto task = [this, done = std::move(done), read = std::move(read)]() mutable {
            T result = read();
            if (main)
                main->post([done = std::move(done), result = std::move(result)]() mutable {
                    done(std::move(result));
                });
            else
                done(std::move(result));
        };
        if (worker)
            worker(std::move(task));
        else
            task();
    }
    void note(std::string line) {
        record(line);
        calls.push_back(std::move(line));
    }
};

}  // namespace kestrune::testing
