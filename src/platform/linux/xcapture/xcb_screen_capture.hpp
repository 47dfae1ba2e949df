#pragma once
// The capture layer on X11: displays are RandR monitors (the primary one is the main display),
// windows come from the window list given (the EWMH client list by default), and each stream
// grabs on its own connection. On X11 points are pixels: the backing scale is 1.
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "platform/linux/pulse_capture/pulse_monitor_capture.hpp"
#include "platform/linux/xcapture/x_capture_stream.hpp"
#include "platform/linux/xcapture/x_connection.hpp"
#include "platform/screen_capture.hpp"

namespace kestrune {

struct XcbCaptureOptions {
    std::string display;  // ":N"; empty uses $DISPLAY
    PulseCaptureOptions audio;
    // On-screen windows front to back, called on the thread that asks for the shareable content;
    // empty uses readTopLevelWindows.
    std::function<std::vector<CaptureWindow>()> windowList;
    XGrabPacing pacing = XGrabPacing::onDamage;

    static XcbCaptureOptions forDisplay(std::string display) {
        XcbCaptureOptions o;
        o.display = std::move(display);
        return o;
    }
};

// The window list of the desktop's window system, for XcbCaptureOptions::windowList.
std::function<std::vector<CaptureWindow>()> windowListOf(std::shared_ptr<WindowSystem> windows);

class XcbScreenCapture final : public ScreenCapture {
  public:
    explicit XcbScreenCapture(XcbCaptureOptions options);
    // Waits for the streams' pending starts and stops; every stream must be stopped before.
    ~XcbScreenCapture() override;

    void shareableContent(std::function<void(Expected<ShareableContent, CaptureError>)> done) override;
    std::optional<std::uint32_t> displayUnderPointer() override;
    std::optional<std::uint32_t> mainDisplayID() override;
    double backingScale(double x, double y) override;
    Expected<std::shared_ptr<CaptureStream>, CaptureError> makeStream(
        const ContentFilter& filter, const StreamConfiguration& configuration,
        std::weak_ptr<CaptureStreamDelegate> delegate) override;

  private:
    // The query connection, opened on first use and again after it was lost. Caller holds mutex_.
    XConnection* connection();

    XcbCaptureOptions options_;
    std::mutex mutex_;
    std::unique_ptr<XConnection> x_;
    SerialQueue control_;
};

}  // namespace kestrune
