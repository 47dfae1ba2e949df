#pragma once
// Control payloads built to cost the decoder the most for their size: a peer's worst frames. Shared
// by the memory test, the decode benchmark and the fuzz seed generator.
#include <cstddef>
#include <string>
#include <vector>

#include "base/bytes.hpp"

namespace kestrune {

struct HostilePayload {
    std::string name;
    Bytes payload;
    bool decodes;  // from 8 MiB up: a legitimate message after all (one long string), not one to drop
};

// Each payload is exactly `size` bytes (at least 64).
std::vector<HostilePayload> hostilePayloads(std::size_t size);

}  // namespace kestrune
