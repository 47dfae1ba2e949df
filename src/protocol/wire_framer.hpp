#pragma once
// Cuts frames (8-byte header: kind u32 BE, length u32 BE; then the payload) out of a byte stream
// and builds them for output. It passes every kind; the connection drops the ones it does not know.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "base/bytes.hpp"
#include "base/expected.hpp"
#include "protocol/wire_message.hpp"

namespace kestrune {

inline constexpr std::size_t kFrameHeaderSize = 8;
inline constexpr std::uint32_t kMaxFramePayload = 33'554'432;

struct RawFrame {
    std::uint32_t kind;
    Bytes payload;
    bool operator==(const RawFrame&) const = default;
};

class WireFramer {
  public:
    // Appends received bytes and returns every complete frame now buffered, in order. A header whose
    // length exceeds kMaxFramePayload fails the framer for good with EMSGSIZE (errno value). The
    // complete frames ahead of it in the same call are still returned, as the phone's stack would
    // deliver them, with failed() already true; every later call returns the error (a call with no
    // frame ahead of the bad header returns it at once). Nothing after the bad header is delivered.
    // Never reserves the announced length up front.
    Expected<std::vector<RawFrame>, int> feed(ByteView bytes);
    // True once a bad header was seen, also when the call that saw it still returned frames.
    bool failed() const { return failed_; }
    // Bytes held back waiting for the rest of a frame.
    std::size_t buffered() const { return buffer_.size(); }
    // Storage held. A large frame grows it; once that frame is taken it falls back to kKeptCapacity.
    std::size_t capacity() const { return buffer_.capacity(); }

    // What the buffer keeps between frames: several TLS records' worth of small frames.
    static constexpr std::size_t kKeptCapacity = 128 * 1024;

  private:
    Bytes buffer_;
    bool failed_ = false;
};

// The message of a received frame; none for a kind that no case names (the connection drops it).
std::optional<WireMessage> wireMessage(RawFrame frame);

Bytes frameHeader(std::uint32_t kind, std::uint32_t length);
// Header + payload. The caller keeps payloads within 32 bits (senders refuse larger ones).
Bytes encodeFrame(std::uint32_t kind, ByteView payload);

}  // namespace kestrune
