#pragma once
// Captured PCM to AAC-LC packets of 1,024 frames, with the stream format the phone needs to decode
// them. Used only on the streamer's audio queue.
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

#include "base/bytes.hpp"
#include "platform/audio_converter.hpp"
#include "protocol/media_packets.hpp"

namespace kestrune {

class AudioEncoder final {
  public:
    static constexpr std::size_t kPacketsPerPass = 8;
    static constexpr std::size_t kMinimumPacketSize = 1'536;

    // None when the factory cannot make the AAC output format.
    static std::unique_ptr<AudioEncoder> create(std::int64_t bitRate,
                                                std::shared_ptr<AudioConverterFactory> factory);

    // Zero or more AAC packets in stream order. After a call that returned packets, format() is set.
    std::vector<Bytes> encode(const AudioSample& sample);
    // The output format, known once the current converter has produced a packet.
    const std::optional<AudioFormatPacket>& format() const { return format_; }

    static AudioStreamDescription outputDescription();
    // The sample's frames as one PCM buffer; none for an invalid or empty sample or short data.
    static std::optional<PcmBuffer> pcmBuffer(const AudioSample& sample);

    AudioEncoder(std::int64_t bitRate, std::shared_ptr<AudioConverterFactory> factory);

  private:
    std::optional<PcmBuffer> inputBlock(ConverterInputStatus& status);

    AudioStreamDescription outputFormat_;
    std::int64_t bitRate_;
    std::shared_ptr<AudioConverterFactory> factory_;
    std::unique_ptr<AudioConverter> converter_;
    std::optional<PcmFormat> inputFormat_;
    std::deque<PcmBuffer> pending_;
    std::optional<AudioFormatPacket> format_;
};

}  // namespace kestrune
