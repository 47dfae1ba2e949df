/*
 * Parses nested tag-and-length descriptors from a byte view and returns the audio fields of the
 * decoder configuration, or a text saying what is wrong. A cursor checks the bounds of each read
 * and hands out child cursors limited to one descriptor's body, so a nested length cannot reach
 * past its parent. The reading function opens the outer descriptor, steps over its optional
 * fields, walks the children and judges the collected values once the walk is done.
 */
#include "es_descriptor_reader.hpp"

namespace kestrune::testphone {
namespace {

// A cursor over one descriptor's body; every read is checked against its end.
class Reader {
  public:
    explicit Reader(ByteView bytes) : bytes_(bytes) {}
    bool atEnd() const { return at_ == bytes_.size(); }
    std::size_t left() const { return bytes_.size() - at_; }
    // Reads big-endian, so bytes 01 02 give 0x0102. size must be at most 4, or the top bytes are
    // shifted out of the 32-bit value. On too little data the cursor stays where it was.
    std::optional<std::uint32_t> number(std::size_t size) {
        if (left() < size) return std::nullopt;
        std::uint32_t v = 0;
        for (std::size_t i = 0; i < size; ++i) v = (v << 8) | bytes_[at_++];
        return v;
    }
    bool skip(std::size_t size) {
        if (left() < size) return false;
        at_ += size;
        return true;
    }
    // A descriptor: its tag and a reader over its body. The length takes one to four bytes of seven
    // bits each, the top bit saying another follows.
    std::optional<std::pair<std::uint8_t, Reader>> descriptor() {
        const auto tag = number(1);
        if (!tag) return std::nullopt;
        std::size_t length = 0;
        for (int i = 0;; ++i) {
            const auto b = number(1);
            // A fifth length byte is refused, which caps a length at 28 bits. As an example, 0x81
            // 0x05 gives (1 << 7) | 5 = 133.
            if (!b || i == 4) return std::nullopt;
            length = (length << 7) | (*b & 0x7F);
            if (!(*b & 0x80)) break;
        }
        if (left() < length) return std::nullopt;
        Reader body(bytes_.subspan(at_, length));
        // The parent moves past the whole body at once, so a caller may leave the child partly
        // read or ignore it and still find the next sibling.
        at_ += length;
        return std::pair{static_cast<std::uint8_t>(*tag), body};
    }

  private:
    ByteView bytes_;
    std::size_t at_ = 0;
};

constexpr std::uint8_t kEsDescriptor = 0x03, kDecoderConfig = 0x04, kDecoderSpecificInfo = 0x05,
                       kSlConfig = 0x06;

}  // namespace

Expected<EsDescriptorContents, std::string> readEsDescriptor(ByteView cookie) {
    Reader top(cookie);
    auto es = top.descriptor();
    if (!es || es->first != kEsDescriptor) return unexpected(std::string("not an ES descriptor"));
    // The outer descriptor has to fill the input exactly; trailing bytes are an error, not
    // ignored.
    if (!top.atEnd()) return unexpected(std::string("bytes after the ES descriptor"));
    Reader& body = es->second;
    const auto id = body.number(2);
    const auto flags = body.number(1);
    if (!id || !flags) return unexpected(std::string("ES descriptor too short"));
    // The three flag bits announce optional fields that lie in this order before the child
    // descriptors. Skipping one wrongly would make the loop below read a tag from the middle of a
    // field.
    if (*flags & 0x80 && !body.skip(2)) return unexpected(std::string("dependence cut short"));
    if (*flags & 0x40) {
        const auto urlLength = body.number(1);
        if (!urlLength || !body.skip(*urlLength)) return unexpected(std::string("URL cut short"));
    }
    if (*flags & 0x20 && !body.skip(2)) return unexpected(std::string("OCR stream cut short"));

    EsDescriptorContents out;
    bool sawConfig = false, sawSpecific = false;
    // Ends for any input, since each descriptor takes at least a tag and a length byte or fails.
    while (!body.atEnd()) {
        auto sub = body.descriptor();
        if (!sub) return unexpected(std::string("a descriptor runs past the ES descriptor"));
        if (sub->first == kSlConfig) {
            out.hasSlConfig = true;
            continue;
        }
        if (sub->first != kDecoderConfig) continue;
        Reader& config = sub->second;
        const auto objectType = config.number(1);
        const auto streamByte = config.number(1);
        const auto buffer = config.number(3);
        const auto maximum = config.number(4);
        const auto average = config.number(4);
        if (!objectType || !streamByte || !buffer || !maximum || !average)
            return unexpected(std::string("decoder configuration too short"));
        out.objectType = static_cast<std::uint8_t>(*objectType);
        // The stream type is the upper six bits of its byte: 0x15 >> 2 = 0x05, the audio value
        // required below.
        out.streamType = static_cast<std::uint8_t>(*streamByte >> 2);
        out.bufferSizeBytes = *buffer;
        out.maximumBitRate = *maximum;
        out.averageBitRate = *average;
        sawConfig = true;
        while (!config.atEnd()) {
            auto info = config.descriptor();
            if (!info) return unexpected(std::string("a descriptor runs past the decoder configuration"));
            if (info->first != kDecoderSpecificInfo) continue;
            const std::size_t size = info->second.left();
            Bytes specific;
            // The dereference needs no check because size is exactly what the child cursor has
            // left.
            for (std::size_t i = 0; i < size; ++i)
                specific.push_back(static_cast<std::uint8_t>(*info->second.number(1)));
            out.audioSpecificConfig = std::move(specific);
            sawSpecific = true;
        }
    }
    if (!sawConfig) return unexpected(std::string("no decoder configuration"));
    // Without a decoder configuration these fields would still hold their zero defaults, so its
    // absence is reported first.
    if (out.objectType != 0x40) return unexpected(std::string("not MPEG-4 audio"));
    if (out.streamType != 0x05) return unexpected(std::string("not an audio stream"));
    if (!sawSpecific || out.audioSpecificConfig.empty())
        return unexpected(std::string("no AudioSpecificConfig"));
    return out;
}

}  // namespace kestrune::testphone
