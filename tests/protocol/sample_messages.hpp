#pragma once
// One control message of every case, in declaration order, for round trips, seeds and benchmarks.
#include <vector>

#include "protocol/control_message.hpp"

namespace kestrune {

std::vector<ControlMessage> sampleMessages();

}  // namespace kestrune
