#include "platform/linux/x11windows/cached_window_system.hpp"

#include <algorithm>

#include "platform/linux/x11windows/x11_window_system.hpp"

namespace kestrune {

std::shared_ptr<CachedWindowSystem> CachedWindowSystem::create(Executor& main, std::shared_ptr<WindowSystem> live,
                                                               Options options) {
    std::shared_ptr<CachedWindowSystem> system(new CachedWindowSystem(std::move(live)));
    system->snapshot_ = RefreshedSnapshot<WindowSnapshot>::start(
        main, {"window-snapshot", options.interval, std::move(options.read), std::move(options.interrupt)});
    std::weak_ptr<CachedWindowSystem> weak = system;
    system->snapshot_->onChange = [weak] {
        if (auto self = weak.lock(); self && self->onChange) self->onChange();
    };
    return system;
}

std::shared_ptr<CachedWindowSystem> CachedWindowSystem::connectX11(Executor& main, std::shared_ptr<WindowSystem> live,
                                                                   const std::string& display, Duration interval) {
    // The reader's own executor use (answers to moves) never happens: it only reads.
    std::shared_ptr<X11WindowSystem> reader = X11WindowSystem::connect(main, display);
    if (!reader) return nullptr;
    Options options;
    options.interval = interval;
    options.read = [reader] {
        return WindowSnapshot{reader->frontmostProcess(), reader->allWindows(), reader->screens()};
    };
    options.interrupt = [reader] { reader->interrupt(); };
    return create(main, std::move(live), std::move(options));
}

const WindowSnapshot& CachedWindowSystem::current() const {
    static const WindowSnapshot empty;
    const auto& value = snapshot_->value();
    return value ? *value : empty;
}

std::optional<ProcessID> CachedWindowSystem::frontmostProcess() {
    return current().frontmost;
}

std::vector<WindowInfo> CachedWindowSystem::onScreenWindows() {
    std::vector<WindowInfo> out;
    for (const auto& w : current().windows) {
        if (w.onScreen) out.push_back(w);
    }
    return out;
}

std::optional<WindowInfo> CachedWindowSystem::windowInfo(WindowNumber number) {
    const auto& windows = current().windows;
    auto it = std::find_if(windows.begin(), windows.end(), [number](const WindowInfo& w) { return w.number == number; });
    if (it == windows.end()) return std::nullopt;
    return *it;
}

std::vector<Screen> CachedWindowSystem::screens() {
    return current().screens;
}

std::optional<std::vector<WindowElement>> CachedWindowSystem::processWindows(ProcessID pid) {
    if (!snapshot_->value()) return std::nullopt;
    std::vector<WindowElement> out;
    for (const auto& w : current().windows) {
        if (w.onScreen && w.ownerPid == pid && w.number) out.push_back({*w.number});
    }
    return out;
}

std::optional<Rect> CachedWindowSystem::elementFrame(const WindowElement& element) {
    // Read back after a move: the snapshot may be older than the move.
    auto frame = live_->elementFrame(element);
    snapshot_->update([&](WindowSnapshot& s) {
        for (auto& w : s.windows) {
            if (w.number == element.window) w.bounds = frame;
        }
    });
    return frame;
}

WindowSystem::SetCompletion CachedWindowSystem::refreshingAfter(SetCompletion done) {
    std::weak_ptr<RefreshedSnapshot<WindowSnapshot>> weak = snapshot_;
    return [weak, done = std::move(done)](bool ok) {
        if (auto snapshot = weak.lock()) snapshot->refresh();
        if (done) done(ok);
    };
}

void CachedWindowSystem::setElementSize(const WindowElement& element, double width, double height,
                                        SetCompletion done) {
    live_->setElementSize(element, width, height, refreshingAfter(std::move(done)));
}

void CachedWindowSystem::setElementPosition(const WindowElement& element, double x, double y,
                                            SetCompletion done) {
    live_->setElementPosition(element, x, y, refreshingAfter(std::move(done)));
}

}  // namespace kestrune
