#pragma once
// PCM to AAC-LC on libavcodec's native "aac" encoder, with libswresample bringing any input
// format to 48 kHz planar float stereo. Packets are raw access units (no ADTS); the magic cookie
// is the AudioSpecificConfig in an MPEG-4 ES descriptor (aac_es_descriptor.hpp).
#include <memory>

#include "platform/audio_converter.hpp"

namespace kestrune {

class AacConverterFactory final : public AudioConverterFactory {
  public:
    // Keeps libavcodec's per-stream chatter (statistics on close) off standard error.
    AacConverterFactory();
    bool canMakeFormat(const AudioStreamDescription& output) const override;
    std::unique_ptr<AudioConverter> makeConverter(const PcmFormat& input,
                                                  const AudioStreamDescription& output) override;
};

}  // namespace kestrune
