#pragma once
// The AAC magic cookie as the phone's platform decoder takes it: an MPEG-4 ES descriptor (the body
// of an 'esds' box) around a bare AudioSpecificConfig, every length in the four-byte form.
#include <cstdint>
#include <optional>

#include "base/bytes.hpp"

namespace kestrune {

// The two-byte AudioSpecificConfig of AAC-LC at a standard sample rate with 1 to 7 channels, with
// no extension (libavcodec's own adds an SBR sync extension the phone does not expect).
std::optional<Bytes> aacLowComplexityConfig(int sampleRate, int channels);

struct AacStreamFigures {
    std::uint32_t bufferSizeBytes = 0;  // the largest access unit
    std::uint32_t averageBitRate = 0;
    std::uint32_t maximumBitRate = 0;
};

// ES_Descriptor (ES_ID 0, no flags) holding a DecoderConfigDescriptor for MPEG-4 audio (object
// type 0x40, audio stream type 5) with the config as its DecoderSpecificInfo, then an
// SLConfigDescriptor of the predefined MP4 kind.
Bytes aacEsDescriptor(ByteView audioSpecificConfig, const AacStreamFigures& figures);

}  // namespace kestrune
