#pragma once
// Deterministic moving content for encoder tests and benchmarks: a scrolling texture with moving
// blocks, and optional fresh noise in every frame that no motion search can predict.
#include "platform/nv12_frame.hpp"

namespace kestrune::testing {

// Paints picture number index into frame. noise is the amplitude (0 to 60) of per-frame noise.
void paintMovingPicture(Nv12Frame& frame, int index, int noise = 0);

}  // namespace kestrune::testing
