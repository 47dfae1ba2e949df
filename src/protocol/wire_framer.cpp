#include "protocol/wire_framer.hpp"

#include <algorithm>
#include <cerrno>

namespace kestrune {

Expected<std::vector<RawFrame>, int> WireFramer::feed(ByteView bytes) {
    if (failed_) return unexpected(EMSGSIZE);
    if (buffer_.capacity() - buffer_.size() < bytes.size()) {
        // Grown by hand so that the old storage, which may hold part of a payload, is zeroed first.
        Bytes grown;
        grown.reserve(std::max(buffer_.size() + bytes.size(), 2 * buffer_.capacity()));
        grown.assign(buffer_.begin(), buffer_.end());
        std::fill(buffer_.begin(), buffer_.end(), std::uint8_t{0});
        buffer_.swap(grown);
    }
    buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
    std::vector<RawFrame> frames;
    std::size_t consumed = 0;  // start of the first frame not yet delivered
    while (buffer_.size() - consumed >= kFrameHeaderSize) {
        const std::uint8_t* header = buffer_.data() + consumed;
        const std::uint32_t kind = readU32BE(header);
        const std::uint32_t length = readU32BE(header + 4);
        if (length > kMaxFramePayload) {
            failed_ = true;
            std::fill(buffer_.begin(), buffer_.end(), std::uint8_t{0});
            buffer_.clear();
            buffer_.shrink_to_fit();
            // Frames that arrived whole before the bad header are the peer's; the error follows them.
            if (frames.empty()) return unexpected(EMSGSIZE);
            return frames;
        }
        if (buffer_.size() - consumed - kFrameHeaderSize < length) break;
        const auto begin = buffer_.begin() + static_cast<std::ptrdiff_t>(consumed + kFrameHeaderSize);
        frames.push_back(RawFrame{kind, Bytes(begin, begin + length)});
        consumed += kFrameHeaderSize + length;
    }
    // Drop delivered bytes once per call, so a burst of small frames costs one move, and zero what
    // is left behind: a delivered payload may hold the unlock password.
    if (consumed > 0) {
        const std::size_t rest = buffer_.size() - consumed;
        std::copy(buffer_.begin() + static_cast<std::ptrdiff_t>(consumed), buffer_.end(), buffer_.begin());
        std::fill(buffer_.begin() + static_cast<std::ptrdiff_t>(rest), buffer_.end(), std::uint8_t{0});
        buffer_.resize(rest);
        // Give back what a large frame made the buffer grow to, once that frame has been taken; the
        // storage given back is all zero by now.
        if (buffer_.capacity() > kKeptCapacity && rest <= buffer_.capacity() / 4) {
            Bytes smaller;
            smaller.reserve(std::max(rest, kKeptCapacity));
            smaller.assign(buffer_.begin(), buffer_.end());
            std::fill(buffer_.begin(), buffer_.end(), std::uint8_t{0});
            buffer_.swap(smaller);
        }
    }
    return frames;
}

std::optional<WireMessage> wireMessage(RawFrame frame) {
    const auto kind = wireKindFromRaw(frame.kind);
    if (!kind) return std::nullopt;
    return WireMessage{*kind, std::move(frame.payload)};
}

Bytes frameHeader(std::uint32_t kind, std::uint32_t length) {
    Bytes header;
    header.reserve(kFrameHeaderSize);
    appendU32BE(header, kind);
    appendU32BE(header, length);
    return header;
}

Bytes encodeFrame(std::uint32_t kind, ByteView payload) {
    Bytes frame;
    frame.reserve(kFrameHeaderSize + payload.size());
    appendU32BE(frame, kind);
    appendU32BE(frame, static_cast<std::uint32_t>(payload.size()));
    frame.insert(frame.end(), payload.begin(), payload.end());
    return frame;
}

}  // namespace kestrune
