#include "platform/linux/xcapture/x_capture_stream.hpp"

#include <xcb/composite.h>
#include <xcb/xfixes.h>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

#include "base/continuous_clock.hpp"

namespace kestrune {
namespace {

// Edges that merely touch do not count: damage starting at x = 300 misses a region that covers 100
// to 299.
bool intersects(const Rect& r, double x, double y, double w, double h) {
    return x < r.x + r.width && y < r.y + r.height && x + w > r.x && y + h > r.y;
}

std::optional<CursorImage> readCursor(xcb_connection_t* c) {
    XcbReply<xcb_xfixes_get_cursor_image_reply_t> r(
        xcb_xfixes_get_cursor_image_reply(c, xcb_xfixes_get_cursor_image(c), nullptr));
    if (!r || r->width == 0 || r->height == 0) return std::nullopt;
    CursorImage img;
    img.width = r->width;
    img.height = r->height;
    img.xhot = r->xhot;
    img.yhot = r->yhot;
    // The pixels lie inside the reply, which is freed on return, so they are copied out.
    const std::uint32_t* p = xcb_xfixes_get_cursor_image_cursor_image(r.get());
    img.pixels.assign(p, p + std::size_t(img.width) * std::size_t(img.height));
    return img;
}

}  // namespace

XCaptureStream::XCaptureStream(std::string display, XCaptureTarget target, StreamConfiguration configuration,
                               std::weak_ptr<CaptureStreamDelegate> delegate, SerialQueue& control,
                               PulseCaptureOptions audioOptions, XGrabPacing pacing)
    : display_(std::move(display)),
      target_(target),
      configuration_(configuration),
      delegate_(std::move(delegate)),
      control_(control),
      audioOptions_(std::move(audioOptions)),
      pacing_(pacing) {}

XCaptureStream::~XCaptureStream() {
    end();
}

bool XCaptureStream::addScreenOutput(std::function<void(ScreenSample)> handler, SerialQueue& queue) {
    std::lock_guard lock(outputsMutex_);
    // Handlers are fixed once the capture has started, because the grab and audio callbacks read
    // them without this lock. The queue is kept as a pointer and must outlive its use here.
    if (started_ || screenHandler_ || !handler) return false;
    screenHandler_ = std::move(handler);
    screenQueue_ = &queue;
    return true;
}

bool XCaptureStream::addAudioOutput(std::function<void(AudioSample)> handler, SerialQueue& queue) {
    std::lock_guard lock(outputsMutex_);
    if (started_ || audioHandler_ || !handler || !configuration_.capturesAudio) return false;
    audioHandler_ = std::move(handler);
    audioQueue_ = &queue;
    return true;
}

void XCaptureStream::startCapture(CaptureCompletion done) {
    // The task holds a reference, so the stream lives until the completion has been called. This
    // requires the stream to be owned by a shared_ptr.
    control_.async([self = shared_from_this(), done = std::move(done)] {
        auto error = self->begin();
        // begin() returns at the first failure and leaves what it had already created; end() copes
        // with any such partial state.
        if (error) self->end();
        if (done) done(error);
    });
}

void XCaptureStream::stopCapture(CaptureCompletion done) {
    // Joining the grab thread waits up to one frame interval: never on the caller's thread.
    control_.async([self = shared_from_this(), done = std::move(done)] {
        self->end();
        if (done) done(std::nullopt);
    });
}

std::optional<CaptureError> XCaptureStream::begin() {
    {
        std::lock_guard lock(outputsMutex_);
        if (started_) return CaptureError{"The capture was already started"};
        started_ = true;
    }
    if (configuration_.width <= 0 || configuration_.height <= 0 || configuration_.width > 16384 ||
        configuration_.height > 16384)
        return CaptureError{"The capture size is not valid"};
    if (configuration_.pixelFormat != kPixelFormat420v)
        return CaptureError{"The pixel format is not supported"};
    auto x = XConnection::open(display_);
    if (!x) return CaptureError{x.error()};
    x_ = std::move(*x);
    xcb_connection_t* c = x_->get();
    if (x_->screen()->root_depth != 24 && x_->screen()->root_depth != 32)
        return CaptureError{"The screen depth is not supported"};
    if (x_->bitsPerPixel(x_->screen()->root_depth) != 32)
        return CaptureError{"The screen pixel format is not supported"};

    XcbReply<xcb_xfixes_query_version_reply_t> fixes(
        xcb_xfixes_query_version_reply(c, xcb_xfixes_query_version(c, 5, 0), nullptr));
    const auto* damageExt = xcb_get_extension_data(c, &xcb_damage_id);
    if (!damageExt || !damageExt->present) return CaptureError{"The X server has no DAMAGE extension"};
    damageEvent_ = damageExt->first_event;
    XcbReply<xcb_damage_query_version_reply_t> dv(
        xcb_damage_query_version_reply(c, xcb_damage_query_version(c, 1, 1), nullptr));
    if (!dv) return CaptureError{"The X server has no DAMAGE extension"};

    xcb_drawable_t watched = x_->root();
    if (target_.window) {
        if (!watchWindow()) return CaptureError{"The window is no longer available"};
        watched = captured_;
    } else if (!target_.region) {
        return CaptureError{"Nothing to capture"};
    }
    damage_ = xcb_generate_id(c);
    XcbReply<xcb_generic_error_t> err(xcb_request_check(
        c, xcb_damage_create_checked(c, damage_, watched, XCB_DAMAGE_REPORT_LEVEL_RAW_RECTANGLES)));
    if (err) return CaptureError{"Could not watch the screen for changes"};

    grabber_ = std::make_unique<ShmGrabber>(*x_);
    pool_ =
        std::make_unique<FramePool>(std::size_t(std::max(1, configuration_.queueDepth)),
                                    std::int32_t(configuration_.width), std::int32_t(configuration_.height));

    bool wantsAudio;
    {
        std::lock_guard lock(outputsMutex_);
        wantsAudio = configuration_.capturesAudio && audioHandler_;
    }
    if (wantsAudio) {
        PulseCaptureOptions options = audioOptions_;
        options.sampleRate = static_cast<std::uint32_t>(configuration_.sampleRate);
        options.channels = static_cast<std::uint32_t>(configuration_.channelCount);
        auto* self = this;
        auto audio = PulseMonitorCapture::start(
            options,
            [self](AudioSample sample) {
                if (self->stopping_ || self->reported_) return;
                self->audioQueue_->async(
                    [handler = self->audioHandler_, sample = std::move(sample)]() mutable {
                        handler(std::move(sample));
                    });
            },
            [self](const std::string& description) { self->reportStop(description); });
        if (!audio) return CaptureError{audio.error()};
        audio_ = std::move(*audio);
    }
    wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd_ < 0) return CaptureError{"Could not start the capture thread"};
    thread_ = std::thread([this] { run(); });
    return std::nullopt;
}

void XCaptureStream::end() {
    stopping_ = true;
    wakeThread();
    if (thread_.joinable()) {
        if (thread_.get_id() == std::this_thread::get_id())
            thread_.detach();
        else
            thread_.join();
    }
    if (audio_) audio_->stop();
    audio_.reset();
    if (wakeFd_ >= 0) ::close(wakeFd_);  // nothing can wake the thread any more
    wakeFd_ = -1;
    if (x_ && !x_->hasError()) {
        if (damage_) xcb_damage_destroy(x_->get(), damage_);
        if (pixmap_) xcb_free_pixmap(x_->get(), pixmap_);
        if (captured_)
            xcb_composite_unredirect_window(x_->get(), captured_, XCB_COMPOSITE_REDIRECT_AUTOMATIC);
        xcb_flush(x_->get());
    }
    damage_ = 0;
    pixmap_ = 0;
    captured_ = 0;
    grabber_.reset();
    x_.reset();
}

void XCaptureStream::reportStop(const std::string& description) {
    if (stopping_ || reported_.exchange(true)) return;
    wakeThread();
    if (auto delegate = delegate_.lock()) delegate->streamDidStop(*this, CaptureError{description});
}

bool XCaptureStream::watchWindow() {
    xcb_connection_t* c = x_->get();
    XcbReply<xcb_composite_query_version_reply_t> cv(
        xcb_composite_query_version_reply(c, xcb_composite_query_version(c, 0, 4), nullptr));
    if (!cv) return false;
    // The window's bounds are its manager's frame, decorations included, so the frame is what is
    // captured: the child of the root that holds the client.
    xcb_window_t frame = *target_.window;
    for (int depth = 0; depth < 16; ++depth) {
        XcbReply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, xcb_query_tree(c, frame), nullptr));
        if (!tree) return false;
        if (tree->parent == x_->root() || tree->parent == XCB_WINDOW_NONE) break;
        frame = tree->parent;
    }
    captured_ = frame;
    XcbReply<xcb_get_geometry_reply_t> g(xcb_get_geometry_reply(c, xcb_get_geometry(c, captured_), nullptr));
    XcbReply<xcb_get_window_attributes_reply_t> a(
        xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, captured_), nullptr));
    if (!g || !a) return false;
    windowWidth_ = g->width;
    windowHeight_ = g->height;
    windowBorder_ = g->border_width;
    windowMapped_ = a->map_state == XCB_MAP_STATE_VIEWABLE;
    const std::uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    xcb_change_window_attributes(c, captured_, XCB_CW_EVENT_MASK, &mask);
    // The client's own end tells a closed window even while the manager keeps its frame a moment.
    if (captured_ != *target_.window)
        xcb_change_window_attributes(c, *target_.window, XCB_CW_EVENT_MASK, &mask);
    // Redirected, the frame keeps its own pixmap with the client drawn in, also where other windows
    // cover it.
    XcbReply<xcb_generic_error_t> err(xcb_request_check(
        c, xcb_composite_redirect_window_checked(c, captured_, XCB_COMPOSITE_REDIRECT_AUTOMATIC)));
    if (err) return false;
    needsPixmap_ = true;
    return true;
}

bool XCaptureStream::nameWindowPixmap() {
    xcb_connection_t* c = x_->get();
    if (pixmap_) xcb_free_pixmap(c, pixmap_);
    pixmap_ = xcb_generate_id(c);
    XcbReply<xcb_generic_error_t> err(
        xcb_request_check(c, xcb_composite_name_window_pixmap_checked(c, captured_, pixmap_)));
    if (err) {
        pixmap_ = 0;
        return false;
    }
    // The size may have changed again before the pixmap was named.
    XcbReply<xcb_get_geometry_reply_t> g(xcb_get_geometry_reply(c, xcb_get_geometry(c, pixmap_), nullptr));
    if (!g) return false;
    windowWidth_ = static_cast<std::uint16_t>(g->width - 2 * windowBorder_);
    windowHeight_ = static_cast<std::uint16_t>(g->height - 2 * windowBorder_);
    needsPixmap_ = false;
    return true;
}

void XCaptureStream::drainEvents(bool& dirty) {
    xcb_connection_t* c = x_->get();
    while (XcbReply<xcb_generic_event_t> e{xcb_poll_for_event(c)}) {
        const std::uint8_t type = e->response_type & 0x7f;
        if (type == damageEvent_ + XCB_DAMAGE_NOTIFY) {
            const auto* d = reinterpret_cast<const xcb_damage_notify_event_t*>(e.get());
            if (target_.window ||
                intersects(*target_.region, d->area.x, d->area.y, d->area.width, d->area.height)) {
                damageUs_ = hostTimeMicros();
                dirty = true;
            }
        } else if (target_.window) {
            switch (type) {
                case XCB_CONFIGURE_NOTIFY: {
                    const auto* ce = reinterpret_cast<const xcb_configure_notify_event_t*>(e.get());
                    if (ce->window == captured_ &&
                        (ce->width != windowWidth_ || ce->height != windowHeight_ ||
                         ce->border_width != windowBorder_)) {
                        windowBorder_ = ce->border_width;
                        needsPixmap_ = true;
                        dirty = true;
                    }
                    break;
                }
                case XCB_MAP_NOTIFY:
                    if (reinterpret_cast<const xcb_map_notify_event_t*>(e.get())->window != captured_) break;
                    windowMapped_ = true;
                    needsPixmap_ = true;  // a mapped window gets a new pixmap
                    dirty = true;
                    break;
                case XCB_UNMAP_NOTIFY:
                    if (reinterpret_cast<const xcb_unmap_notify_event_t*>(e.get())->window != captured_)
                        break;
                    windowMapped_ = false;
                    break;
                case XCB_DESTROY_NOTIFY:
                    windowGone_ = true;
                    break;
                default:
                    break;
            }
        }
    }
}

std::optional<BgrxImage> XCaptureStream::grabTarget() {
    if (target_.window) {
        if (windowGone_ || !windowMapped_) return std::nullopt;
        if (needsPixmap_ && !nameWindowPixmap()) return std::nullopt;
        // Starts inside the border, so (0, 0) in the image is the window's own origin, the same
        // origin the pointer position uses.
        return grabber_->grab(pixmap_, std::int16_t(windowBorder_), std::int16_t(windowBorder_), windowWidth_,
                              windowHeight_);
    }
    const auto& r = *target_.region;
    return grabber_->grab(x_->root(), std::int16_t(r.x), std::int16_t(r.y), std::uint16_t(r.width),
                          std::uint16_t(r.height));
}

bool XCaptureStream::grabAndDeliver() {
    if (!screenHandler_) return true;  // nobody takes pictures: nothing to grab
    auto frame = pool_->acquire();
    if (!frame) return false;  // every frame is still out: drop this grab
    xcb_connection_t* c = x_->get();
    // Changes drawn from here on make the next grab.
    xcb_damage_subtract(c, damage_, XCB_NONE, XCB_NONE);
    frame->grabTimeUs = hostTimeMicros();  // what the picture shows is from no later than this
    frame->times = FrameTimes{};
    frame->times.damageUs = damageUs_;
    auto image = grabTarget();
    if (!image) return false;
    if (configuration_.showsCursor && pointerInside_) {
        if (auto cursor = readCursor(c)) drawCursor(*image, *cursor, pointerX_, pointerY_);
    }
    frame->times.grabbedUs = hostTimeMicros();
    if (!converter_.convert(*image, *frame)) return false;
    frame->times.convertedUs = hostTimeMicros();
    screenQueue_->async(
        [handler = screenHandler_, frame = std::shared_ptr<const Nv12Frame>(std::move(frame))] {
            handler(ScreenSample{CaptureFrameStatus::complete, frame});
        });
    return true;
}

void XCaptureStream::wakeThread() {
    if (wakeFd_ < 0) return;
    const std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(wakeFd_, &one, sizeof one);
}

// Sleeps until the deadline or until the X connection has something to read; false once the
// capture is stopping.
bool XCaptureStream::waitForEvents(std::chrono::steady_clock::time_point deadline) {
    using namespace std::chrono;
    pollfd fds[2] = {{xcb_get_file_descriptor(x_->get()), POLLIN, 0}, {wakeFd_, POLLIN, 0}};
    const auto left = duration_cast<milliseconds>(deadline - steady_clock::now() + microseconds(999));
    if (left.count() > 0) ::poll(fds, 2, int(std::min<milliseconds::rep>(left.count(), 1000)));
    return !stopping_ && !reported_;
}

void XCaptureStream::run() {
    using Clock = std::chrono::steady_clock;
    const auto interval = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(
        1.0 / double(std::max<std::int64_t>(1, configuration_.minimumFrameIntervalTimescale))));
    xcb_connection_t* c = x_->get();
    bool dirty = true;  // the first look always delivers a picture
    damageUs_ = hostTimeMicros();
    auto next = Clock::now();  // the next look at the pointer (and, on a tick, the next grab)
    // On damage the cap is a budget of grabs that refills at the frame rate and holds a little more
    // than one: a grab that waited for a fixed spacing after the last would drift a little later
    // behind each change until it waited almost a whole interval. Over any stretch of time there are
    // still no more grabs than the rate allows, give or take that quarter of a frame.
    constexpr double kBudgetFrames = 1.25;
    double budget = kBudgetFrames;
    auto budgetAt = next;
    auto earliest = next;  // no grab before this
    while (!stopping_ && !reported_) {
        if (x_->hasError()) {
            reportStop("The connection to the X server was lost");
            break;
        }
        drainEvents(dirty);
        if (target_.window && windowGone_)
            dirty = false;  // a closed window delivers nothing, it is not a stop
        if (pacing_ == XGrabPacing::onDamage) {
            const auto at = Clock::now();
            budget =
                std::min(kBudgetFrames, budget + std::chrono::duration<double>(at - budgetAt) / interval);
            budgetAt = at;
            earliest =
                at + std::chrono::duration_cast<Clock::duration>(std::max(0.0, 1.0 - budget) * interval);
        }
        const bool grabNow = pacing_ == XGrabPacing::onDamage && dirty;
        const auto deadline = grabNow ? earliest : next;
        if (Clock::now() < deadline) {
            if (!waitForEvents(deadline)) break;
            continue;  // woken early: look at the events first
        }
        const auto now = Clock::now();
        if (now >= next) {
            next += interval;
            if (next < now) next = now + interval;  // late: no burst of catch-up grabs
        }
        if (target_.window && windowGone_) continue;

        const xcb_window_t relativeTo = target_.window ? captured_ : x_->root();
        XcbReply<xcb_query_pointer_reply_t> p(
            xcb_query_pointer_reply(c, xcb_query_pointer(c, relativeTo), nullptr));
        if (p) {
            const std::pair<int, int> at{p->root_x, p->root_y};
            if (target_.window) {
                pointerX_ = p->win_x;
                pointerY_ = p->win_y;
                pointerInside_ = p->same_screen && pointerX_ >= 0 && pointerY_ >= 0 &&
                                 pointerX_ < windowWidth_ && pointerY_ < windowHeight_;
            } else {
                const auto& r = *target_.region;
                pointerX_ = p->root_x - std::int32_t(r.x);
                pointerY_ = p->root_y - std::int32_t(r.y);
                pointerInside_ = p->same_screen && containsPoint(r, p->root_x, p->root_y);
            }
            // A move counts when the cursor is drawn and it was or is over the picture.
            if (configuration_.showsCursor && lastPointer_ && *lastPointer_ != at &&
                (pointerInside_ || lastInside_)) {
                damageUs_ = hostTimeMicros();
                dirty = true;
            }
            lastPointer_ = at;
            lastInside_ = pointerInside_;
        }
        if (!dirty || now < earliest) continue;  // idle, or too soon after the last grab
        if (grabAndDeliver()) dirty = false;
        // On a tick the clock is the cap. A failed grab spends its share too, so it is tried again
        // no sooner than another grab would be.
        if (pacing_ == XGrabPacing::onDamage) budget -= 1.0;
    }
}

}  // namespace kestrune
