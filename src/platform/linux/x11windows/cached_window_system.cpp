#include "platform/linux/x11windows/cached_window_system.hpp"

#include <algorithm>

#include "platform/linux/x11windows/x11_window_system.hpp"

namespace kestrune {

std::shared_ptr<CachedWindowSystem> CachedWindowSystem::create(Executor& main,
                                                               std::shared_ptr<WindowSystem> live,
                                                               Options options) {
    std::shared_ptr<CachedWindowSystem> system(new CachedWindowSystem(std::move(live)));
    system->snapshot_ = RefreshedSnapshot<WindowSnapshot>::start(
        main, {"window-snapshot", options.interval, std::move(options.read), std::move(options.interrupt),
               std::move(options.worker)});
    std::weak_ptr<CachedWindowSystem> weak = system;
    system->snapshot_->onChange = [weak] {
        if (auto self = weak.lock(); self && self->onChange) self->onChange();
    };
    return system;
}

std::shared_ptr<CachedWindowSystem> CachedWindowSystem::connectX11(Executor& main,
                                                                   std::shared_ptr<WindowSystem> live,
                                                                   const std::string& display,
                                                                   Duration interval) {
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
    auto it = std::find_if(windows.begin(), windows.end(),
                           [number](const WindowInfo& w) { return w.number == number; });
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
    auto frame = live_->elementFrame(element);
    patch(element.window, frame);
    return frame;
}

void CachedWindowSystem::patch(WindowNumber window, std::optional<Rect> frame) {
    snapshot_->update([&](WindowSnapshot& s) {
        for (auto& w : s.windows) {
            if (w.number == window) w.bounds = frame;
        }
    });
}

WindowSystem::SetCompletion CachedWindowSystem::refreshingAfter(const WindowElement& element,
                                                                SetCompletion done) {
    std::weak_ptr<CachedWindowSystem> weak = weak_from_this();
    return [weak, element, done = std::move(done)](bool ok) {
        // What the move made is read back at once: the caller reads the snapshot next (the fitter's
        // bounds, the tick's follow check), and an older snapshot would look like a move of the user's.
        if (auto self = weak.lock()) {
            self->patch(element.window, self->live_->elementFrame(element));
            self->snapshot_->refresh();
        }
        if (done) done(ok);
    };
}

void CachedWindowSystem::setElementSize(const WindowElement& element, double width, double height,
                                        SetCompletion done) {
    live_->setElementSize(element, width, height, refreshingAfter(element, std::move(done)));
}

void CachedWindowSystem::setElementPosition(const WindowElement& element, double x, double y,
                                            SetCompletion done) {
    live_->setElementPosition(element, x, y, refreshingAfter(element, std::move(done)));
}

}  // namespace kestrune
