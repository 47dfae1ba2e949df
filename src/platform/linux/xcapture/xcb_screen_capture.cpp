/*
 * Answers questions about displays and windows over one shared query connection, and builds
 * capture streams from a filter. The content request runs on the control_ queue while the other
 * queries run on their caller's thread, so mutex_ guards the connection for them all. Every query
 * fetches it anew through connection(), which replaces a lost one. Streams are given the display
 * name rather than this connection, and they share the control_ queue.
 */
#include "platform/linux/xcapture/xcb_screen_capture.hpp"

#include "platform/linux/xcapture/x_capture_stream.hpp"
#include "platform/linux/xcapture/x_desktop.hpp"

namespace kestrune {

XcbScreenCapture::XcbScreenCapture(XcbCaptureOptions options)
    : options_(std::move(options)), control_("org.orvellan.quorvale.capture.x11") {}

// control_ is the last member and so is destroyed first, while mutex_ and x_, which its jobs reach
// through this, still exist.
XcbScreenCapture::~XcbScreenCapture() = default;

// Gives null when the display cannot be opened, and the next call tries again. The pointer is good
// only while mutex_ is held, since a later call may replace the connection.
XConnection* XcbScreenCapture::connection() {
    if (x_ && x_->hasError()) x_.reset();
    if (!x_) {
        auto x = XConnection::open(options_.display);
        if (x) x_ = std::move(*x);
    }
    return x_.get();
}

void XcbScreenCapture::shareableContent(std::function<void(Expected<ShareableContent, CaptureError>)> done) {
    // The window list belongs to the caller's thread; the monitors are read off it.
    std::optional<std::vector<CaptureWindow>> windows;
    if (options_.windowList) windows = options_.windowList();
    control_.async([this, windows = std::move(windows), done = std::move(done)]() mutable {
        ShareableContent content;
        bool connected = false;
        {
            std::lock_guard lock(mutex_);
            if (XConnection* x = connection()) {
                for (const auto& m : readMonitors(*x)) content.displays.push_back(m.display);
                // An empty list from the windowList callback is kept as it is; only an unset
                // callback leads to the X server's own list.
                content.windows = windows ? std::move(*windows) : readTopLevelWindows(*x);
                connected = !x->hasError();  // lost while it was read
            }
        }
        // Answered without the lock held: the caller may ask this capture more at once.
        if (!connected)
            done(unexpected(CaptureError{"Could not connect to the X display"}));
        else
            done(std::move(content));
    });
}

std::optional<std::uint32_t> XcbScreenCapture::displayUnderPointer() {
    std::lock_guard lock(mutex_);
    XConnection* x = connection();
    if (!x) return std::nullopt;
    // When the pointer cannot be read, 0,0 is used, so the answer is the monitor covering the
    // root's origin, if there is one.
    const auto pointer = queryPointer(*x).value_or(PointerPosition{});
    return monitorAt(readMonitors(*x), pointer.rootX, pointer.rootY);
}

std::optional<std::uint32_t> XcbScreenCapture::mainDisplayID() {
    std::lock_guard lock(mutex_);
    XConnection* x = connection();
    if (!x) return std::nullopt;
    return mainMonitorID(readMonitors(*x));
}

std::function<std::vector<CaptureWindow>()> windowListOf(std::shared_ptr<WindowSystem> windows) {
    // The returned function shares ownership of the window system, so it can outlive the caller's
    // pointer. Entries without a number or bounds are dropped, and the order is kept.
    return [windows = std::move(windows)] {
        std::vector<CaptureWindow> out;
        for (const auto& w : windows->onScreenWindows())
            if (w.number && w.bounds && w.onScreen) out.push_back({*w.number, *w.bounds});
        return out;
    };
}

double XcbScreenCapture::backingScale(double, double) {
    return 1.0;
}

Expected<std::shared_ptr<CaptureStream>, CaptureError> XcbScreenCapture::makeStream(
    const ContentFilter& filter, const StreamConfiguration& configuration,
    std::weak_ptr<CaptureStreamDelegate> delegate) {
    XCaptureTarget target;
    // A window takes precedence when the filter names both, and it is not looked up here. A
    // display has to be found now, because its current frame becomes the region to grab.
    if (filter.windowID) {
        target.window = *filter.windowID;
    } else if (filter.displayID) {
        // Held only within this branch, so the stream is built after the lock is released.
        std::lock_guard lock(mutex_);
        XConnection* x = connection();
        if (!x) return unexpected(CaptureError{"Could not connect to the X display"});
        for (const auto& m : readMonitors(*x))
            if (m.display.displayID == *filter.displayID) target.region = m.display.frame;
        if (!target.region) return unexpected(CaptureError{"The display is no longer available"});
    } else {
        return unexpected(CaptureError{"Nothing to capture"});
    }
    std::shared_ptr<CaptureStream> stream =
        std::make_shared<XCaptureStream>(options_.display, target, configuration, std::move(delegate),
                                         control_, options_.audio, options_.pacing);
    return stream;
}

}  // namespace kestrune
