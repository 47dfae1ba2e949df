/*
 * Parses the media payloads that follow a frame header and renders them as JSON lines for
 * printing. Each read function returns nullopt unless the payload has exactly the expected layout.
 * The two format parsers share Reader, which remembers a failed read, so they read all fields
 * first and ask done once at the end. describeMediaFrame picks the parser by kind.
 */
#include "phone_packets.hpp"

#include "phone_json.hpp"
#include "protocol/wire_message.hpp"

namespace kestrune::testphone {

namespace {

// Reads big-endian fields front to back; any read past the end marks it bad.
class Reader {
  public:
    explicit Reader(ByteView data) : data_(data) {}
    std::uint32_t u32() { return static_cast<std::uint32_t>(take(4)); }
    std::uint16_t u16() { return static_cast<std::uint16_t>(take(2)); }
    std::uint8_t u8() { return static_cast<std::uint8_t>(take(1)); }
    Bytes bytes(std::size_t n) {
        // at_ never passes the end, so the subtraction cannot wrap. The test also comes before the
        // copy, so a length field larger than the payload allocates nothing.
        if (!ok_ || data_.size() - at_ < n) {
            ok_ = false;
            return {};
        }
        Bytes out(data_.begin() + static_cast<std::ptrdiff_t>(at_),
                  data_.begin() + static_cast<std::ptrdiff_t>(at_ + n));
        at_ += n;
        return out;
    }
    // Leftover bytes count as failure too, not just reads past the end.
    bool done() const { return ok_ && at_ == data_.size(); }

  private:
    std::uint64_t take(std::size_t n) {
        if (!ok_ || data_.size() - at_ < n) {
            // The failure sticks: later reads return zero or empty bytes even where a shorter
            // field would still fit.
            ok_ = false;
            return 0;
        }
        std::uint64_t v = 0;
        for (std::size_t i = 0; i < n; ++i) v = (v << 8) | data_[at_ + i];
        at_ += n;
        return v;
    }
    ByteView data_;
    std::size_t at_ = 0;
    bool ok_ = true;
};

}  // namespace

std::optional<VideoFormatPacket> readVideoFormat(ByteView payload) {
    Reader r(payload);
    VideoFormatPacket p;
    p.width = static_cast<std::int32_t>(r.u32());
    p.height = static_cast<std::int32_t>(r.u32());
    const std::uint8_t count = r.u8();
    // After a failed read the loop runs on harmlessly over empty results, 255 rounds at most. Two
    // sets of 3 and 4 bytes make a payload of 9 + 5 + 6 = 20 bytes.
    for (std::uint8_t i = 0; i < count; ++i) {
        const std::uint16_t length = r.u16();
        p.parameterSets.push_back(r.bytes(length));
    }
    if (!r.done()) return std::nullopt;
    return p;
}

std::optional<VideoFramePacket> readVideoFrame(ByteView payload) {
    // The first byte is the keyframe flag and must be 0 or 1; the rest is taken as it is, even
    // when nothing follows.
    if (payload.empty() || payload[0] > 1) return std::nullopt;
    return VideoFramePacket{payload[0] == 1, Bytes(payload.begin() + 1, payload.end())};
}

std::optional<AudioFormatPacket> readAudioFormat(ByteView payload) {
    Reader r(payload);
    AudioFormatPacket p;
    p.sampleRate = r.u32();
    p.channels = r.u32();
    const std::uint32_t length = r.u32();
    // The cookie must fill the payload exactly: with a length of 5, the whole is 12 + 5 = 17
    // bytes.
    p.magicCookie = r.bytes(length);
    if (!r.done()) return std::nullopt;
    return p;
}

std::optional<std::string> describeMediaFrame(std::uint32_t kind, ByteView payload) {
    Json body = Json::object();
    const auto wireKind = wireKindFromRaw(kind);
    // Control frames carry JSON messages and are not described here; nullopt also stands for an
    // unknown kind or a payload that does not parse.
    if (!wireKind || *wireKind == WireKind::control) return std::nullopt;
    std::string_view name;
    switch (*wireKind) {
        case WireKind::videoFormat: {
            auto p = readVideoFormat(payload);
            if (!p) return std::nullopt;
            name = "videoFormat";
            Json sets = Json::array();
            for (const auto& set : p->parameterSets) sets.push_back(phoneBase64(set));
            body = {{"width", p->width}, {"height", p->height}, {"parameterSets", std::move(sets)}};
            break;
        }
        case WireKind::videoFrame: {
            auto p = readVideoFrame(payload);
            if (!p) return std::nullopt;
            name = "videoFrame";
            // Frame data is given by its length only, which keeps the printed line short; the
            // small format blobs are printed whole as Base64.
            body = {{"isKeyframe", p->isKeyframe}, {"avccLength", p->avcc.size()}};
            break;
        }
        case WireKind::audioFormat: {
            auto p = readAudioFormat(payload);
            if (!p) return std::nullopt;
            name = "audioFormat";
            body = {{"sampleRate", p->sampleRate},
                    {"channels", p->channels},
                    {"magicCookie", phoneBase64(p->magicCookie)}};
            break;
        }
        case WireKind::audioPacket:
            name = "audioPacket";
            // Nothing is parsed for audio packets, so a payload of any size gets a line.
            body = {{"length", payload.size()}};
            break;
        case WireKind::control:
            return std::nullopt;
    }
    Json whole = Json::object();
    whole[std::string(name)] = std::move(body);
    return whole.dump();
}

}  // namespace kestrune::testphone
