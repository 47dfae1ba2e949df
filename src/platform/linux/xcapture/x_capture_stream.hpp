#pragma once
// One capture on X: a grab thread that reads a display's region of the root window, or one window
// with its manager's frame through the frame's Composite pixmap (so a covered window is still seen),
// only when Damage says something changed or the pointer moved, at most once per configured
// interval; converts it to NV12 into a pool of frames and hands it to the screen output. System
// audio comes from PulseAudio.
#include <xcb/damage.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "platform/linux/pulse_capture/pulse_monitor_capture.hpp"
#include "platform/linux/xcapture/frame_pool.hpp"
#include "platform/linux/xcapture/nv12_converter.hpp"
#include "platform/linux/xcapture/shm_grabber.hpp"
#include "platform/linux/xcapture/x_connection.hpp"
#include "platform/screen_capture.hpp"

namespace kestrune {

// When a change is grabbed. onDamage: as soon as Damage reports it, unless the last grab was less
// than one interval ago (then at that interval's end). onTick: on a fixed clock of the interval.
enum class XGrabPacing { onDamage, onTick };

struct XCaptureTarget {
    std::optional<Rect> region;          // a display: this part of the root window
    std::optional<xcb_window_t> window;  // or this window
};

class XCaptureStream final : public CaptureStream, public std::enable_shared_from_this<XCaptureStream> {
  public:
    // control runs start and stop (connecting, joining threads) off the caller's thread; it must
    // outlive the stream.
    XCaptureStream(std::string display, XCaptureTarget target, StreamConfiguration configuration,
                   std::weak_ptr<CaptureStreamDelegate> delegate, SerialQueue& control,
                   PulseCaptureOptions audioOptions, XGrabPacing pacing = XGrabPacing::onDamage);
    ~XCaptureStream() override;

    bool addScreenOutput(std::function<void(ScreenSample)> handler, SerialQueue& queue) override;
    bool addAudioOutput(std::function<void(AudioSample)> handler, SerialQueue& queue) override;
    void startCapture(CaptureCompletion done) override;
    void stopCapture(CaptureCompletion done) override;

  private:
    std::optional<CaptureError> begin();
    void end();
    void run();
    void reportStop(const std::string& description);
    bool watchWindow();
    bool nameWindowPixmap();
    void drainEvents(bool& dirty);
    void wakeThread();
    bool waitForEvents(std::chrono::steady_clock::time_point deadline);
    bool grabAndDeliver();
    std::optional<BgrxImage> grabTarget();

    const std::string display_;
    const XCaptureTarget target_;
    const StreamConfiguration configuration_;
    const std::weak_ptr<CaptureStreamDelegate> delegate_;
    SerialQueue& control_;
    const PulseCaptureOptions audioOptions_;
    const XGrabPacing pacing_;

    std::mutex outputsMutex_;
    std::function<void(ScreenSample)> screenHandler_;
    SerialQueue* screenQueue_ = nullptr;
    std::function<void(AudioSample)> audioHandler_;
    SerialQueue* audioQueue_ = nullptr;
    bool started_ = false;

    // Grab-thread state (set up by begin() before the thread starts, torn down after it ends).
    std::unique_ptr<XConnection> x_;
    std::unique_ptr<ShmGrabber> grabber_;
    std::unique_ptr<FramePool> pool_;
    Nv12Converter converter_;
    std::uint8_t damageEvent_ = 0;
    xcb_damage_damage_t damage_ = 0;
    xcb_pixmap_t pixmap_ = 0;
    xcb_window_t captured_ = 0;  // in window mode: the manager's frame around the window, or the window
    std::uint16_t windowWidth_ = 0;
    std::uint16_t windowHeight_ = 0;
    std::uint16_t windowBorder_ = 0;
    bool windowMapped_ = true;
    bool windowGone_ = false;
    bool needsPixmap_ = false;
    std::optional<std::pair<int, int>> lastPointer_;
    std::int32_t pointerX_ = 0;  // in capture coordinates
    std::int32_t pointerY_ = 0;
    bool pointerInside_ = false;
    bool lastInside_ = false;
    // When the newest change not yet grabbed was seen. (The first one may have been drawn while the
    // last grab was reading, and so be in that picture already.)
    std::int64_t damageUs_ = 0;

    std::thread thread_;
    int wakeFd_ = -1;  // an eventfd: written to stop the grab thread
    std::atomic<bool> stopping_{false};
    std::atomic<bool> reported_{false};
    std::unique_ptr<PulseMonitorCapture> audio_;
};

}  // namespace kestrune
