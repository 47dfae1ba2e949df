/*
 * Writes single frames and cuts a received byte stream back into them. After each append the
 * caller takes frames with next until it returns nullopt, which means that a frame is still
 * incomplete or the stream is broken. next only moves start_ forward; the bytes leave the buffer
 * at the following append. Nothing clears broken_ once it is set.
 */
#include "phone_frames.hpp"

#include <cctype>

namespace kestrune::testphone {

namespace {
// The caller must know that four bytes exist from this offset; 00 00 01 02 gives 258.
std::uint32_t bigEndianAt(const Bytes& data, std::size_t at) {
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < 4; ++i) v = (v << 8) | data[at + i];
    return v;
}
}  // namespace

Bytes writeFrame(std::uint32_t kind, ByteView payload) {
    const auto length = static_cast<std::uint32_t>(payload.size());
    Bytes out{static_cast<std::uint8_t>(kind >> 24),   static_cast<std::uint8_t>(kind >> 16),
              static_cast<std::uint8_t>(kind >> 8),    static_cast<std::uint8_t>(kind),
              static_cast<std::uint8_t>(length >> 24), static_cast<std::uint8_t>(length >> 16),
              static_cast<std::uint8_t>(length >> 8),  static_cast<std::uint8_t>(length)};
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

bool FrameCollector::append(ByteView bytes) {
    if (broken_) return false;
    // Drop the frames already read; on a long connection the reads rarely end on a frame boundary.
    data_.erase(data_.begin(), data_.begin() + static_cast<std::ptrdiff_t>(start_));
    start_ = 0;
    data_.insert(data_.end(), bytes.begin(), bytes.end());
    // Stops at an oversized header before its payload is collected. Only the frontmost frame is
    // looked at here; next checks the headers behind it, so good frames ahead of a bad one are
    // still delivered.
    if (pendingBytes() >= 8 && bigEndianAt(data_, start_ + 4) > kPhoneMaxPayload) broken_ = true;
    return !broken_;
}

std::optional<PhoneFrame> FrameCollector::next() {
    if (broken_ || pendingBytes() < 8) return std::nullopt;
    const std::uint32_t length = bigEndianAt(data_, start_ + 4);
    if (length > kPhoneMaxPayload) {
        broken_ = true;
        return std::nullopt;
    }
    // At least 8 bytes are pending here, so the subtraction cannot wrap. With 20 pending and a
    // length of 13 the frame waits, as 12 is less than 13.
    if (pendingBytes() - 8 < length) return std::nullopt;
    PhoneFrame frame{bigEndianAt(data_, start_),
                     Bytes(data_.begin() + static_cast<std::ptrdiff_t>(start_ + 8),
                           data_.begin() + static_cast<std::ptrdiff_t>(start_ + 8 + length))};
    start_ += 8 + length;
    return frame;
}

std::optional<Bytes> parseHexText(std::string_view text) {
    std::string digits;
    for (char c : text) {
        // isspace is undefined for negative values, hence the cast for bytes above 127.
        if (std::isspace(static_cast<unsigned char>(c))) continue;
        digits.push_back(c);
    }
    Bytes out;
    if (!fromHex(digits, out)) return std::nullopt;
    return out;
}

}  // namespace kestrune::testphone
