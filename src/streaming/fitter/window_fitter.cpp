#include "streaming/fitter/window_fitter.hpp"

#include <cassert>
#include <cmath>
#include <limits>

namespace kestrune {

namespace {

constexpr double kMinWidth = 160;
constexpr double kMinHeight = 100;
constexpr double kMinAlpha = 0.05;
constexpr double kAspectTolerance = 0.02;
constexpr double kMinAspect = 0.2;
constexpr double kMaxAspect = 5;
constexpr double kResizeSlack = 4;
constexpr double kMatchDistance = 8;

// A missing layer, owner, number or bounds rejects the window, which is what lets frontmostWindow
// dereference them unchecked; a missing alpha passes. The size limits are exclusive, so a window
// exactly 160 wide is rejected.
bool selectable(const WindowInfo& info, ProcessID self) {
    if (!info.layer || *info.layer != 0) return false;
    if (!info.ownerPid || *info.ownerPid == self) return false;
    if (!info.number) return false;
    if (!info.bounds || !(info.bounds->width > kMinWidth) || !(info.bounds->height > kMinHeight))
        return false;
    return !info.alpha || *info.alpha > kMinAlpha;
}

}  // namespace

WindowFitter::WindowFitter(std::shared_ptr<WindowSystem> windows, Executor& main)
    : windows_(std::move(windows)), main_(main) {}

std::optional<WindowRecord> WindowFitter::frontmostWindow() {
    assert(main_.isCurrent());
    const ProcessID self = windows_->currentProcess();
    const auto frontmost = windows_->frontmostProcess();
    std::optional<WindowRecord> first;
    for (const auto& info : windows_->onScreenWindows()) {
        if (!selectable(info, self)) continue;
        WindowRecord record{*info.number, *info.ownerPid, *info.bounds};
        // A window of the frontmost process ends the search at once. Until one turns up, the first
        // selectable window in list order is kept as the fallback.
        if (frontmost && record.pid == *frontmost) return record;
        if (!first) first = record;
    }
    return first;
}

void WindowFitter::later(std::function<void()> fn) {
    std::weak_ptr<bool> alive = alive_;
    main_.post([alive, fn = std::move(fn)] {
        if (alive.lock()) fn();
    });
}

void WindowFitter::fit(const WindowRecord& window, double aspect, FitCompletion done) {
    assert(main_.isCurrent());
    auto answer = [this, &done](std::optional<Rect> r) { later([done = std::move(done), r] { done(r); }); };
    // The aspect comes from the phone: a negative one would pass the tolerance test below.
    if (!std::isfinite(aspect) || !(aspect > 0)) return answer(std::nullopt);
    if (auto it = fittedAspect_.find(window.number);
        it != fittedAspect_.end() && std::abs(it->second - aspect) / aspect < kAspectTolerance) {
        return answer(window.frame);
    }
    if (!(aspect > kMinAspect && aspect < kMaxAspect)) return answer(std::nullopt);
    const auto element = axWindow(window.pid, window.frame);
    if (!element) return answer(std::nullopt);

    const Rect visible = visibleFrame(window.frame);
    double height = visible.height;
    double width = aspect * height;
    if (visible.width < width) {
        width = visible.width;
        height = width / aspect;
    }
    const Rect target =
        Rect{visible.midX() - width / 2, visible.midY() - height / 2, width, height}.integral();

    if (std::abs(target.width - window.frame.width) > kResizeSlack ||
        std::abs(target.height - window.frame.height) > kResizeSlack) {
        originals_.try_emplace(window.number, Original{*element, window.frame});
        fittedAspect_[window.number] = aspect;
        setAXFrame(*element, target,
                   [this, number = window.number, done = std::move(done)] { done(windowBounds(number)); });
        return;
    }
    answer(window.frame);
}

void WindowFitter::restoreAll(std::optional<WindowNumber> except, std::function<void()> done) {
    assert(main_.isCurrent());
    auto left = std::make_shared<std::vector<Original>>();
    for (auto it = originals_.begin(); it != originals_.end();) {
        if (except && it->first == *except) {
            ++it;
            continue;
        }
        left->push_back(it->second);
        fittedAspect_.erase(it->first);
        it = originals_.erase(it);
    }
    restoreNext(std::move(left), std::move(done));
}

void WindowFitter::restoreNext(std::shared_ptr<std::vector<Original>> left, std::function<void()> done) {
    if (left->empty()) {
        if (done) later(std::move(done));
        return;
    }
    const Original next = left->front();
    left->erase(left->begin());
    setAXFrame(next.element, next.frame, [this, left = std::move(left), done = std::move(done)]() mutable {
        restoreNext(std::move(left), std::move(done));
    });
}

std::optional<Rect> WindowFitter::windowBounds(WindowNumber number) {
    assert(main_.isCurrent());
    const auto info = windows_->windowInfo(number);
    if (!info || !info->onScreen) return std::nullopt;
    return info->bounds;
}

std::optional<WindowElement> WindowFitter::axWindow(ProcessID pid, const Rect& frame) {
    const auto elements = windows_->processWindows(pid);
    if (!elements || elements->empty()) return std::nullopt;
    const WindowElement* best = nullptr;
    double bestDistance = 0;
    for (const auto& element : *elements) {
        const double d = distance(element, frame);
        if (!best || d < bestDistance) {
            best = &element;
            bestDistance = d;
        }
    }
    // The four differences are summed: an element off by 3 in x and 4 in width scores 7 and
    // matches, while a total of 8 does not. An element whose frame cannot be read scores the
    // largest double, so it never matches.
    if (bestDistance < kMatchDistance) return *best;
    return std::nullopt;
}

double WindowFitter::distance(const WindowElement& element, const Rect& r) {
    const auto f = windows_->elementFrame(element);
    if (!f) return std::numeric_limits<double>::max();
    return std::abs(f->minX() - r.minX()) + std::abs(f->minY() - r.minY()) + std::abs(f->width - r.width) +
           std::abs(f->height - r.height);
}

Rect WindowFitter::visibleFrame(const Rect& r) {
    // Screens arrive in the top-left space already, so no flip is needed here.
    const auto screens = windows_->screens();
    if (screens.empty()) return r;
    // The screen with the largest overlap wins and a tie keeps the earlier one. A window that
    // overlaps no screen gets the first.
    const Screen* best = &screens.front();
    double bestArea = best->frame.intersection(r).area();
    for (const auto& screen : screens) {
        const double area = screen.frame.intersection(r).area();
        if (area > bestArea) {
            best = &screen;
            bestArea = area;
        }
    }
    return best->visibleFrame;
}

void WindowFitter::setAXFrame(const WindowElement& element, const Rect& r, std::function<void()> then) {
    // Size first so a move near a screen edge is not refused, then size again in case the move
    // shrank it. Each step waits for the last one's answer; results show in the bounds read after.
    std::weak_ptr<bool> alive = alive_;
    auto step = [alive](std::function<void()> next) {
        return [alive, next = std::move(next)](bool) {
            if (alive.lock()) next();
        };
    };
    auto windows = windows_;
    windows_->setElementSize(
        element, r.width, r.height, step([windows, element, r, step, then = std::move(then)]() mutable {
            windows->setElementPosition(
                element, r.x, r.y, step([windows, element, r, step, then = std::move(then)]() mutable {
                    windows->setElementSize(element, r.width, r.height, step(std::move(then)));
                }));
        }));
}

}  // namespace kestrune
