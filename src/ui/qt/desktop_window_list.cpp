#include "ui/qt/desktop_window_list.hpp"

#include <QGuiApplication>
#include <QScreen>

#include "ui/core/bottom_left_space.hpp"

namespace kestrune {

WindowListEntry windowListEntry(const WindowInfo& info) {
    WindowListEntry e;
    if (info.ownerPid) e.ownerPid = *info.ownerPid;
    if (info.layer) e.layer = *info.layer;
    if (info.bounds) {
        e.hasBounds = true;
        e.x = info.bounds->x;
        e.y = info.bounds->y;
        e.width = info.bounds->width;
        e.height = info.bounds->height;
    }
    e.resourceName = info.resourceName;
    e.resourceClass = info.resourceClass;
    return e;
}

GuidePlacer::ListWindows desktopWindowList(AsyncWindowList& list) {
    return [&list](std::function<void(GuidePlacer::WindowList)> done) {
        list.onScreenWindows([done = std::move(done)](std::optional<std::vector<WindowInfo>> windows) {
            if (!windows) return done(std::nullopt);
            const QScreen* first = QGuiApplication::primaryScreen();
            if (!first) return done(std::nullopt);
            const QRect g = first->geometry();
            const BottomLeftSpace space(
                Rect{double(g.x()), double(g.y()), double(g.width()), double(g.height())});
            std::vector<WindowListEntry> entries;
            entries.reserve(windows->size());
            for (const auto& w : *windows) entries.push_back(space.relativeEntry(windowListEntry(w)));
            done(std::move(entries));
        });
    };
}

}  // namespace kestrune
