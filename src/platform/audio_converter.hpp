#pragma once
// PCM to AAC conversion as the audio encoder drives it: make a converter for an input format, set
// its bit rate, convert into a packet buffer while pulling input through a callback, read the
// packets and the decoder configuration (magic cookie) out.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "base/bytes.hpp"

namespace kestrune {

enum class PcmSampleType { float32, int16 };

struct PcmFormat {
    double sampleRate = 48'000;
    std::uint32_t channels = 2;
    PcmSampleType sampleType = PcmSampleType::float32;
    bool interleaved = true;

    std::size_t bytesPerSample() const { return sampleType == PcmSampleType::float32 ? 4 : 2; }
    bool operator==(const PcmFormat&) const = default;
};

// A captured audio sample buffer. Planar data holds the channel planes one after another.
struct AudioSample {
    bool isValid = true;
    std::optional<PcmFormat> format;
    std::int64_t frameCount = 0;
    Bytes data;
};

// PCM frames copied out of a sample buffer, in the format they were captured in.
struct PcmBuffer {
    PcmFormat format;
    std::uint32_t frameLength = 0;
    Bytes data;
};

// What the encoder asks for: the fields of an audio stream description.
struct AudioStreamDescription {
    double sampleRate = 0;
    std::uint32_t formatID = 0;  // four-character code
    std::uint32_t formatFlags = 0;
    std::uint32_t bytesPerPacket = 0;
    std::uint32_t framesPerPacket = 0;
    std::uint32_t bytesPerFrame = 0;
    std::uint32_t channelsPerFrame = 0;
    std::uint32_t bitsPerChannel = 0;
    bool operator==(const AudioStreamDescription&) const = default;
};

inline constexpr std::uint32_t kAudioFormatMPEG4AAC = 0x61616320;  // 'aac '

struct AudioPacketDescription {
    std::size_t startOffset = 0;
    std::size_t dataByteSize = 0;
};

// Room for packetCapacity packets of up to maximumPacketSize bytes each.
struct CompressedAudioBuffer {
    std::size_t packetCapacity = 0;
    std::size_t maximumPacketSize = 0;
    Bytes data;
    std::vector<AudioPacketDescription> packets;
};

enum class ConverterInputStatus { haveData, noDataNow, endOfStream };
enum class ConverterOutputStatus { haveData, inputRanDry, endOfStream, error };

// Called during convert, on the same thread, whenever the converter wants more input.
using ConverterInputBlock = std::function<std::optional<PcmBuffer>(ConverterInputStatus&)>;

class AudioConverter {
  public:
    virtual ~AudioConverter() = default;
    virtual void setBitRate(std::int64_t bitsPerSecond) = 0;
    virtual std::size_t maximumOutputPacketSize() const = 0;
    // Fills out until it is full (haveData) or input runs out; input not yet encoded is kept for
    // the next call.
    virtual ConverterOutputStatus convert(CompressedAudioBuffer& out, const ConverterInputBlock& input) = 0;
    // The decoder configuration as the phone's platform decoder takes it (for AAC an MPEG-4 ES
    // descriptor around the AudioSpecificConfig), none when the codec has none.
    virtual std::optional<Bytes> magicCookie() const = 0;
};

class AudioConverterFactory {
  public:
    virtual ~AudioConverterFactory() = default;
    virtual bool canMakeFormat(const AudioStreamDescription& output) const = 0;
    virtual std::unique_ptr<AudioConverter> makeConverter(const PcmFormat& input,
                                                          const AudioStreamDescription& output) = 0;
};

}  // namespace kestrune
