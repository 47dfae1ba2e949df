/*
 * Turns a phone's request and the current screen content into the plain values a capture start
 * needs, touching no platform state itself. A start first caps the request, then picks the target,
 * fits the target's pixel size into the capped limits and builds the stream configuration from
 * that size.
 */
#include "streaming/streamer/capture_plan.hpp"

#include <algorithm>
#include <cmath>

namespace kestrune {

// Caps only lower a value: a remote request for 1280 x 800 at 24 keeps all three.
StreamRequest effectiveRequest(const StreamRequest& request) {
    StreamRequest r = request;
    if (r.isRemote) {
        r.maxPixelWidth = std::min<std::int64_t>(r.maxPixelWidth, 1600);
        r.maxPixelHeight = std::min<std::int64_t>(r.maxPixelHeight, 1000);
        r.framesPerSecond = std::min<std::int64_t>(r.framesPerSecond, 30);
    }
    return r;
}

namespace {

std::int64_t evenSide(double v) {
    // Truncated toward zero; a side below 3 becomes 2, otherwise its lowest bit is cleared.
    const double t = std::trunc(v);
    // Written negated so that NaN also yields 2; the bound of 1e15 keeps the cast defined for huge
    // or infinite input.
    if (!(t >= 3)) return 2;
    const auto n = static_cast<std::int64_t>(std::min(t, 1e15));
    return n & ~std::int64_t(1);
}

}  // namespace

OutputSize fitOutputSize(double pixelWidth, double pixelHeight, const StreamRequest& request) {
    const double W = std::clamp(double(request.maxPixelWidth), 320.0, 2560.0);
    const double H = std::clamp(double(request.maxPixelHeight), 200.0, 1600.0);
    // One factor for both sides keeps the aspect ratio: 3200 x 1800 within 1600 x 1000 gives
    // min(1, 0.5, 0.556) = 0.5, so 1600 x 900. The inner max avoids dividing by zero.
    const double s = std::min({1.0, W / std::max(pixelWidth, 1.0), H / std::max(pixelHeight, 1.0)});
    return {evenSide(pixelWidth * s), evenSide(pixelHeight * s)};
}

StreamConfiguration makeCaptureConfig(const OutputSize& size, const StreamRequest& effective) {
    StreamConfiguration c;
    c.width = size.width;
    c.height = size.height;
    c.minimumFrameIntervalTimescale = std::clamp<std::int64_t>(effective.framesPerSecond, 15, 120);
    c.pixelFormat = kPixelFormat420v;
    c.showsCursor = true;
    c.queueDepth = 5;
    c.scalesToFit = true;
    if (effective.includesAudio.value_or(false)) {
        c.capturesAudio = true;
        c.sampleRate = 48'000;
        c.channelCount = 2;
        c.excludesCurrentProcessAudio = true;
    }
    return c;
}

Expected<CaptureTarget, CaptureTargetError> chooseTarget(const TargetInputs& in) {
    if (in.windowMode && in.frontmostWindow) {
        const auto& w = *in.frontmostWindow;
        const bool listed = std::any_of(in.content.windows.begin(), in.content.windows.end(),
                                        [&](const CaptureWindow& c) { return c.windowID == w.number; });
        if (listed) {
            // The scale at the window's centre decides: an 800 x 600 frame at scale 2 counts as
            // 1600 x 1200 pixels.
            const double scale = in.backingScale ? in.backingScale(w.frame.midX(), w.frame.midY()) : 1.0;
            return CaptureTarget{ContentFilter::desktopIndependentWindow(w.number), w.frame.width * scale,
                                 w.frame.height * scale, w.frame, w.number};
        }
    }
    const auto& displays = in.content.displays;
    const auto withID = [&](std::optional<std::uint32_t> id) -> const CaptureDisplay* {
        if (!id) return nullptr;
        for (const auto& d : displays)
            if (d.displayID == *id) return &d;
        return nullptr;
    };
    // An ID that the content does not list counts as absent, so the next choice is tried.
    const CaptureDisplay* d = withID(in.displayUnderPointer);
    if (!d) d = withID(in.mainDisplayID);
    if (!d && !displays.empty()) d = &displays.front();
    if (!d) return unexpected(CaptureTargetError::noDisplay);
    return CaptureTarget{ContentFilter::display(d->displayID), double(d->pixelWidth), double(d->pixelHeight),
                         d->frame, std::nullopt};
}

}  // namespace kestrune
