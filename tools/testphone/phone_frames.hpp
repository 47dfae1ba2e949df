#pragma once
// The phone's own frame reading and writing, kept apart from the host's framer so that each pins
// the wire format for the other: header = kind (u32 big-endian), length (u32 big-endian).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/bytes.hpp"

namespace kestrune::testphone {

inline constexpr std::uint32_t kPhoneMaxPayload = 0x2000000;  // 32 MiB

struct PhoneFrame {
    std::uint32_t kind = 0;
    Bytes payload;
};

Bytes writeFrame(std::uint32_t kind, ByteView payload);

// Collects frames from a stream read in arbitrary pieces.
class FrameCollector {
  public:
    // Appends bytes; false once a header announces more than 32 MiB (then nothing more is read).
    bool append(ByteView bytes);
    // The next complete frame, if one is buffered.
    std::optional<PhoneFrame> next();
    std::size_t pendingBytes() const { return data_.size() - start_; }
    // Bytes held in memory: what is pending, plus frames read since the last append.
    std::size_t heldBytes() const { return data_.size(); }
    bool broken() const { return broken_; }

  private:
    Bytes data_;
    std::size_t start_ = 0;
    bool broken_ = false;
};

// Hex text with any whitespace between digit pairs; fails on anything else.
std::optional<Bytes> parseHexText(std::string_view text);

}  // namespace kestrune::testphone
