#include "platform/linux/ewmh_apps/desktop_files.hpp"

#include <sys/stat.h>

#include "base/logger.hpp"
#include "platform/linux/xdg/app_launcher.hpp"
#include "platform/linux/xdg/exec_line.hpp"
#include "platform/linux/xdg/icon_renderer.hpp"

namespace kestrune {

namespace {

constexpr int kVersionIconSize = 96;

void mixFile(std::uint64_t& hash, const std::string& path) {
    auto mix = [&hash](std::uint64_t v) {
        for (int i = 0; i < 8; ++i) {
            hash ^= (v >> (i * 8)) & 0xff;
            hash *= 0x100000001b3ull;
        }
    };
    for (char c : path) mix(static_cast<unsigned char>(c));
    struct stat st {};
    if (path.empty() || stat(path.c_str(), &st) != 0) {
        mix(0);
        return;
    }
    mix(static_cast<std::uint64_t>(st.st_mtim.tv_sec) * 1000000000ull +
        static_cast<std::uint64_t>(st.st_mtim.tv_nsec));
    mix(static_cast<std::uint64_t>(st.st_ctim.tv_sec) * 1000000000ull +
        static_cast<std::uint64_t>(st.st_ctim.tv_nsec));
    mix(static_cast<std::uint64_t>(st.st_size));
}

std::string hex(std::uint64_t v) {
    static const char digits[] = "0123456789abcdef";
    std::string out(16, '0');
    for (int i = 15; i >= 0; --i, v >>= 4) out[static_cast<std::size_t>(i)] = digits[v & 0xf];
    return out;
}

}  // namespace

DesktopFiles::DesktopFiles(xdg::ScanOptions scan, xdg::IconThemeOptions icons, std::string display,
                           std::shared_ptr<CatalogueSlot> slot)
    : scanOptions_(std::move(scan)),
      iconOptions_(std::move(icons)),
      display_(std::move(display)),
      slot_(std::move(slot)) {}

WorkspaceEntry DesktopFiles::entryOf(const xdg::DesktopApp& app) {
    std::uint64_t hash = 0xcbf29ce484222325ull;
    mixFile(hash, app.path);
    mixFile(hash, icons_->find(app.icon, kVersionIconSize).value_or(""));
    return WorkspaceEntry{app.id, app.name, app.path, hex(hash)};
}

std::shared_ptr<const DesktopCatalogue> DesktopFiles::scan() {
    auto apps = xdg::scanApplications(scanOptions_);
    icons_ = std::make_unique<xdg::IconLookup>(iconOptions_);  // sees icons installed since
    auto catalogue = std::make_shared<DesktopCatalogue>();
    catalogue->matcher = xdg::AppMatcher(apps, scanOptions_.searchPath);
    for (const auto& app : apps) {
        if (!app.shown) continue;
        WorkspaceEntry entry = entryOf(app);
        catalogue->byID.emplace(entry.bundleID, entry);
        catalogue->listed.push_back(std::move(entry));
    }
    current_ = catalogue;
    slot_->set(catalogue);
    return catalogue;
}

const DesktopCatalogue& DesktopFiles::current() {
    if (!current_) scan();
    return *current_;
}

std::optional<Bytes> DesktopFiles::iconPNG(const std::string& url, int size) {
    const xdg::DesktopApp* app = current().matcher.byPath(url);
    if (!app) return std::nullopt;
    auto path = icons_->find(app->icon, size);
    if (!path) return std::nullopt;
    return xdg::renderIconPNG(*path, size);
}

std::optional<std::string> DesktopFiles::urlForBundleID(const std::string& bundleID) {
    return xdg::findDesktopFile(bundleID, scanOptions_);
}

bool DesktopFiles::launchExec(const xdg::DesktopApp& app, const std::string& exec) {
    auto argv = xdg::parseExecLine(exec, {app.icon, app.name, app.path});
    if (!argv) {
        hostLog().notice("an app's Exec line could not be read");
        return false;
    }
    xdg::LaunchRequest request;
    request.argv = std::move(*argv);
    request.workingDirectory = app.workingDirectory;
    request.searchPath = scanOptions_.searchPath;
    if (!display_.empty()) request.env["DISPLAY"] = display_;
    return xdg::launchDetached(request);
}

bool DesktopFiles::launch(const std::string& url) {
    const xdg::DesktopApp* app = current().matcher.byPath(url);
    return app && launchExec(*app, app->exec);
}

bool DesktopFiles::launchNewWindowAction(const std::string& url) {
    const xdg::DesktopApp* app = current().matcher.byPath(url);
    if (!app) return false;
    const xdg::DesktopAction* action = app->newWindowAction();
    return action && launchExec(*app, action->exec);
}

}  // namespace kestrune
