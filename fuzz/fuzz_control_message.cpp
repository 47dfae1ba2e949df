// Decodes the input as a control payload; whatever decodes must encode and decode to the same text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "protocol/control_message.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kestrune;
    auto decoded = ControlMessage::decode(ByteView(data, size));
    if (!decoded) return 0;
    auto encoded = decoded->encode();
    if (!encoded) std::abort();
    auto again = ControlMessage::decode(*encoded);
    if (!again) std::abort();
    auto twice = again->encode();
    if (!twice || *twice != *encoded) std::abort();
    return 0;
}
