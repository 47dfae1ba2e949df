/*
 * Builds an enabled stream request from size, frame rate and remoteness, leaving other fields such
 * as audio and window mode at StreamRequest's own defaults.
 */
#pragma once
// Stream requests for the streamer's tests.
#include "protocol/stream_request.hpp"

namespace kestrune::testing {

inline StreamRequest streamRequest(std::int64_t w = 2560, std::int64_t h = 1600, std::int64_t fps = 60,
                                   bool remote = false) {
    StreamRequest r;
    r.isEnabled = true;
    r.maxPixelWidth = w;
    r.maxPixelHeight = h;
    r.framesPerSecond = fps;
    r.isRemote = remote;
    return r;
}

}  // namespace kestrune::testing
