// Feeds the input to a framer in pieces whose sizes come from the input itself.
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "protocol/wire_framer.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kestrune;
    if (size == 0) return 0;
    const std::size_t step = 1 + data[0] % 32;
    ByteView input(data + 1, size - 1);
    WireFramer framer;
    std::size_t total = 0;
    for (std::size_t offset = 0; offset < input.size(); offset += step) {
        auto frames = framer.feed(input.subspan(offset, std::min(step, input.size() - offset)));
        if (!frames) {
            if (frames.error() != EMSGSIZE || !framer.failed()) std::abort();
            return 0;
        }
        for (const auto& f : *frames) {
            if (f.payload.size() > kMaxFramePayload) std::abort();
            total += kFrameHeaderSize + f.payload.size();
        }
    }
    // Nothing lost, nothing invented (a framer that failed on the last piece has let its bytes go).
    if (!framer.failed() && total + framer.buffered() != input.size()) std::abort();
    return 0;
}
