#pragma once
// The PCP mapping nonce: made once per process, so renewals and removals address the same mapping.
#include <array>
#include <cstdint>

namespace kestrune {

using PcpNonce = std::array<std::uint8_t, 12>;

// The process's nonce from the system random generator; the same value on every call.
const PcpNonce& processPcpNonce();

}  // namespace kestrune
