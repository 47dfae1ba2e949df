#pragma once
// The phone's scroll as the wheel event the host posts: whole-pixel wheel values and the phase pair.
#include <cstdint>
#include <optional>
#include <utility>

#include "platform/event_poster.hpp"
#include "protocol/input_events.hpp"

namespace kestrune {

// The scroll-phase and momentum-phase values of a phase.
std::pair<std::int32_t, std::int32_t> scrollPhaseFields(ScrollPhase phase);

// Rounded half away from zero; none when it is not finite or does not fit in 32 bits.
std::optional<std::int32_t> wholeScrollPixels(double delta);

// None when either delta cannot be rounded into 32 bits: the message is dropped.
std::optional<ScrollWheelEvent> scrollWheelEvent(const ScrollEvent& scroll);

}  // namespace kestrune
