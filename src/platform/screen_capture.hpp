#pragma once
// Screen and system-audio capture as the streamer drives it: what can be captured (displays and
// on-screen windows), a filter for one display or one window, the stream's configuration, and a
// stream that hands samples to its registered outputs on the queues given and tells its delegate
// when it ends on its own. Completions may arrive on any thread.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/expected.hpp"
#include "base/geometry.hpp"
#include "base/serial_queue.hpp"
#include "platform/audio_converter.hpp"
#include "platform/nv12_frame.hpp"
#include "platform/window_system.hpp"

namespace kestrune {

struct CaptureDisplay {
    std::uint32_t displayID = 0;
    Rect frame;  // global coordinates, top left origin
    std::int64_t pixelWidth = 0;
    std::int64_t pixelHeight = 0;
};

struct CaptureWindow {
    std::uint32_t windowID = 0;
    Rect frame;  // global coordinates, top left origin
};

struct ShareableContent {
    std::vector<CaptureDisplay> displays;
    std::vector<CaptureWindow> windows;  // on-screen windows, front to back
};

// One whole display, or one window wherever it is (also when covered).
struct ContentFilter {
    std::optional<std::uint32_t> displayID;
    std::optional<std::uint32_t> windowID;

    static ContentFilter display(std::uint32_t id) { return {id, std::nullopt}; }
    static ContentFilter desktopIndependentWindow(std::uint32_t id) { return {std::nullopt, id}; }
    bool operator==(const ContentFilter&) const = default;
};

constexpr std::uint32_t fourCharCode(const char (&c)[5]) {
    return (std::uint32_t(std::uint8_t(c[0])) << 24) | (std::uint32_t(std::uint8_t(c[1])) << 16) |
           (std::uint32_t(std::uint8_t(c[2])) << 8) | std::uint32_t(std::uint8_t(c[3]));
}
// Bi-planar 4:2:0 YpCbCr, video range: what Nv12Frame holds.
inline constexpr std::uint32_t kPixelFormat420v = fourCharCode("420v");

struct StreamConfiguration {
    std::int64_t width = 0;  // output size; the picture is scaled into it keeping its shape
    std::int64_t height = 0;
    std::int64_t minimumFrameIntervalTimescale = 60;  // the interval is 1 / this many seconds
    std::uint32_t pixelFormat = kPixelFormat420v;
    bool showsCursor = true;
    std::int32_t queueDepth = 5;  // frames the stream may have out at once
    bool scalesToFit = true;
    bool capturesAudio = false;
    std::int32_t sampleRate = 48'000;
    std::int32_t channelCount = 2;
    bool excludesCurrentProcessAudio = true;
    bool operator==(const StreamConfiguration&) const = default;
};

// Complete: something changed since the last sample. The others carry no new picture.
enum class CaptureFrameStatus { complete = 0, idle = 1, blank = 2, suspended = 3, started = 4, stopped = 5 };

struct ScreenSample {
    CaptureFrameStatus status = CaptureFrameStatus::complete;
    std::shared_ptr<const Nv12Frame> frame;  // returned to the stream's pool when released
};

struct CaptureError {
    std::string localizedDescription;
};

class CaptureStream;

// Told when a stream ends on its own (never for a stop that was asked for). Any thread.
class CaptureStreamDelegate {
  public:
    virtual ~CaptureStreamDelegate() = default;
    virtual void streamDidStop(const CaptureStream& stream, const CaptureError& error) = 0;
};

using CaptureCompletion = std::function<void(std::optional<CaptureError>)>;

class CaptureStream {
  public:
    virtual ~CaptureStream() = default;
    // Outputs are registered before startCapture; the handler runs on the queue given, which must
    // outlive the stream. False when the output cannot be added.
    virtual bool addScreenOutput(std::function<void(ScreenSample)> handler, SerialQueue& queue) = 0;
    virtual bool addAudioOutput(std::function<void(AudioSample)> handler, SerialQueue& queue) = 0;
    // done(error or none) once samples flow or the start failed.
    virtual void startCapture(CaptureCompletion done) = 0;
    // done once the stream hands nothing more to its outputs (work already queued may still run).
    virtual void stopCapture(CaptureCompletion done) = 0;
};

class ScreenCapture {
  public:
    virtual ~ScreenCapture() = default;
    virtual void shareableContent(std::function<void(Expected<ShareableContent, CaptureError>)> done) = 0;
    // The display under the pointer, none when it is on none.
    virtual std::optional<std::uint32_t> displayUnderPointer() = 0;
    // The main display (the primary monitor), none when there is no display at all.
    virtual std::optional<std::uint32_t> mainDisplayID() = 0;
    // Pixels per point of the display at (x, y).
    virtual double backingScale(double x, double y) = 0;
    // The delegate is held weakly.
    virtual Expected<std::shared_ptr<CaptureStream>, CaptureError> makeStream(
        const ContentFilter& filter, const StreamConfiguration& configuration,
        std::weak_ptr<CaptureStreamDelegate> delegate) = 0;
};

}  // namespace kestrune
