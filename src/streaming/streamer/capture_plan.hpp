#pragma once
// The decisions of a capture start, as plain functions over records: the request's caps, what to
// capture, at which size, and with which configuration.
#include <cstdint>
#include <functional>
#include <optional>

#include "base/expected.hpp"
#include "platform/screen_capture.hpp"
#include "protocol/stream_request.hpp"
#include "streaming/fitter/window_fitter.hpp"

namespace kestrune {

// A remote phone gets at most 1600 x 1000 at 30 frames per second; a local one is not capped here.
StreamRequest effectiveRequest(const StreamRequest& request);

struct OutputSize {
    std::int64_t width = 0;
    std::int64_t height = 0;
    bool operator==(const OutputSize&) const = default;
};

// The picture's pixel size fitted within the request's limits (clamped to 320...2560 x 200...1600),
// never enlarged, each side even (at least 2). All in double, as the phone's sizes expect.
OutputSize fitOutputSize(double pixelWidth, double pixelHeight, const StreamRequest& request);

// Capture interval 1 / clamp(framesPerSecond, 15, 120) s; audio only when asked for.
StreamConfiguration makeCaptureConfig(const OutputSize& size, const StreamRequest& effective);

struct CaptureTarget {
    ContentFilter filter;
    double pixelWidth = 0;
    double pixelHeight = 0;
    Rect bounds;
    std::optional<std::uint32_t> windowID;  // none for a display
};

enum class CaptureTargetError { noDisplay };

struct TargetInputs {
    const ShareableContent& content;
    bool windowMode = false;
    std::optional<WindowRecord> frontmostWindow;  // asked only in window mode
    std::optional<std::uint32_t> displayUnderPointer;
    std::optional<std::uint32_t> mainDisplayID;
    std::function<double(double x, double y)> backingScale;
};

// In window mode the frontmost window when the content lists it; otherwise the display under the
// pointer, else the main display, else the first; noDisplay when there is none.
Expected<CaptureTarget, CaptureTargetError> chooseTarget(const TargetInputs& inputs);

}  // namespace kestrune
