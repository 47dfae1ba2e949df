#include "ui/core/guide_placer.hpp"

namespace kestrune {

std::shared_ptr<GuidePlacer> GuidePlacer::create(Executor& main, std::weak_ptr<GuideWindow> window,
                                                 ListWindows listWindows, SettingsAppTest isSettingsApp) {
    return std::shared_ptr<GuidePlacer>(
        new GuidePlacer(main, std::move(window), std::move(listWindows), std::move(isSettingsApp)));
}

void GuidePlacer::start() {
    cancel();
    running_ = true;
    attempts_ = 0;
    attempt(generation_);
}

void GuidePlacer::cancel() {
    ++generation_;
    sleep_.cancel();
    running_ = false;
}

void GuidePlacer::end() {
    running_ = false;
}

void GuidePlacer::attempt(std::uint64_t generation) {
    if (generation != generation_ || window_.expired()) return end();
    ++attempts_;
    listWindows_([weak = weak_from_this(), generation](WindowList list) {
        if (auto self = weak.lock()) self->place(generation, list);
    });
}

void GuidePlacer::place(std::uint64_t generation, const WindowList& list) {
    if (generation != generation_) return;
    auto window = window_.lock();
    if (!window) return end();
    const auto screens = window->screens();
    const auto settings = findSettingsWindow(list, screens, isSettingsApp_);
    const auto placement = placeGuide(settings, screens, window->mainScreen(), window->width(),
                                      window->height(), window->origin(), window->visible());
    if (placement.origin) window->moveTo(*placement.origin);
    if (placement.placedBesideSettings || attempts_ >= kAttempts) return end();
    sleep_ = main_.after(kInterval, [weak = weak_from_this(), generation] {
        if (auto self = weak.lock()) self->attempt(generation);
    });
}

}  // namespace kestrune
