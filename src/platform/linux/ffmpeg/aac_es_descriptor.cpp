#include "platform/linux/ffmpeg/aac_es_descriptor.hpp"

#include <array>

namespace kestrune {
namespace {

constexpr std::uint8_t kEsDescriptorTag = 0x03;
constexpr std::uint8_t kDecoderConfigTag = 0x04;
constexpr std::uint8_t kDecoderSpecificInfoTag = 0x05;
constexpr std::uint8_t kSlConfigTag = 0x06;
constexpr std::uint8_t kObjectTypeMpeg4Audio = 0x40;
constexpr std::uint8_t kStreamTypeAudio = 0x05;
constexpr std::uint8_t kSlPredefinedMp4 = 0x02;
constexpr int kAudioObjectTypeLowComplexity = 2;

constexpr std::array<int, 13> kSampleRates = {96'000, 88'200, 64'000, 48'000, 44'100, 32'000, 24'000,
                                              22'050, 16'000, 12'000, 11'025, 8'000,  7'350};

// Tag, then the length in seven-bit groups, always four of them.
void appendDescriptor(Bytes& out, std::uint8_t tag, const Bytes& body) {
    const auto length = static_cast<std::uint32_t>(body.size());
    out.push_back(tag);
    out.push_back(static_cast<std::uint8_t>(0x80 | ((length >> 21) & 0x7F)));
    out.push_back(static_cast<std::uint8_t>(0x80 | ((length >> 14) & 0x7F)));
    out.push_back(static_cast<std::uint8_t>(0x80 | ((length >> 7) & 0x7F)));
    out.push_back(static_cast<std::uint8_t>(length & 0x7F));
    out.insert(out.end(), body.begin(), body.end());
}

}  // namespace

std::optional<Bytes> aacLowComplexityConfig(int sampleRate, int channels) {
    int index = -1;
    for (std::size_t i = 0; i < kSampleRates.size(); ++i)
        if (kSampleRates[i] == sampleRate) index = static_cast<int>(i);
    if (index < 0 || channels < 1 || channels > 7) return std::nullopt;
    // object type (5 bits), rate index (4), channel configuration (4), then 1024-sample frames, no
    // core coder, no extension (3 zero bits).
    const unsigned bits =
        (unsigned(kAudioObjectTypeLowComplexity) << 11) | (unsigned(index) << 7) | (unsigned(channels) << 3);
    return Bytes{static_cast<std::uint8_t>(bits >> 8), static_cast<std::uint8_t>(bits)};
}

Bytes aacEsDescriptor(ByteView audioSpecificConfig, const AacStreamFigures& figures) {
    Bytes specific(audioSpecificConfig.begin(), audioSpecificConfig.end());

    Bytes decoderConfig{kObjectTypeMpeg4Audio, static_cast<std::uint8_t>((kStreamTypeAudio << 2) | 0x01)};
    decoderConfig.push_back(static_cast<std::uint8_t>(figures.bufferSizeBytes >> 16));  // 24 bits
    decoderConfig.push_back(static_cast<std::uint8_t>(figures.bufferSizeBytes >> 8));
    decoderConfig.push_back(static_cast<std::uint8_t>(figures.bufferSizeBytes));
    appendU32BE(decoderConfig, figures.maximumBitRate);
    appendU32BE(decoderConfig, figures.averageBitRate);
    appendDescriptor(decoderConfig, kDecoderSpecificInfoTag, specific);

    Bytes es{0x00, 0x00, 0x00};  // ES_ID 0; no dependence, URL or OCR stream; priority 0
    appendDescriptor(es, kDecoderConfigTag, decoderConfig);
    appendDescriptor(es, kSlConfigTag, Bytes{kSlPredefinedMp4});

    Bytes out;
    appendDescriptor(out, kEsDescriptorTag, es);
    return out;
}

}  // namespace kestrune
