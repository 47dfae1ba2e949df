#include "platform/linux/ewmh_apps/running_apps_snapshot.hpp"

#include <algorithm>

namespace kestrune {

RunningAppsSnapshot readRunningApps(ewmh::EwmhConnection& connection, const DesktopCatalogue* catalogue) {
    RunningAppsSnapshot snap;
    for (auto& client : connection.clients()) {
        std::string exe = client.pid ? "/proc/" + std::to_string(*client.pid) + "/exe" : std::string();
        const xdg::DesktopApp* app =
            catalogue ? catalogue->matcher.match(client.wmInstance, client.wmClass, exe) : nullptr;
        std::string id = app ? app->id : xdg::unmatchedAppId(client.wmInstance, client.wmClass);
        snap.windows.push_back({std::move(client), std::move(id)});
    }
    snap.active = connection.activeWindow();
    for (const auto& w : snap.windows) {
        auto it = std::find_if(snap.apps.begin(), snap.apps.end(),
                               [&](const RunningApp& a) { return a.bundleID == w.appId; });
        if (it == snap.apps.end()) {
            RunningApp app;
            app.bundleID = w.appId;
            const xdg::DesktopApp* entry = catalogue ? catalogue->matcher.byId(w.appId) : nullptr;
            app.name = entry ? entry->name : xdg::validUtf8(w.client.wmClass);
            if (entry) {
                app.bundleURL = entry->path;
                if (auto listed = catalogue->byID.find(w.appId); listed != catalogue->byID.end())
                    app.bundleEntry = listed->second;
            }
            app.activationPolicy = ActivationPolicy::accessory;
            app.isHidden = true;
            snap.apps.push_back(std::move(app));
            it = std::prev(snap.apps.end());
        }
        if (w.client.layer == 0 && !w.client.skipTaskbar) it->activationPolicy = ActivationPolicy::regular;
        if (!w.client.hidden) it->isHidden = false;
        if (snap.active == w.client.id) it->isActive = true;
    }
    return snap;
}

}  // namespace kestrune
