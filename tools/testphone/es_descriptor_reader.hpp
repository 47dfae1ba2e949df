#pragma once
// Reads the AAC magic cookie the way the phone's platform decoder does: an MPEG-4 ES descriptor
// (the body of an 'esds' box) whose DecoderConfigDescriptor for MPEG-4 audio carries the
// AudioSpecificConfig. Written from the MPEG-4 Systems layout, not from the host's writer.
#include <optional>
#include <string>

#include "base/bytes.hpp"
#include "base/expected.hpp"

namespace kestrune::testphone {

struct EsDescriptorContents {
    std::uint8_t objectType = 0;
    std::uint8_t streamType = 0;
    std::uint32_t bufferSizeBytes = 0;
    std::uint32_t maximumBitRate = 0;
    std::uint32_t averageBitRate = 0;
    Bytes audioSpecificConfig;
    bool hasSlConfig = false;
};

// What is wrong with it otherwise: a bare AudioSpecificConfig, a length past its parent, no
// decoder configuration, another object or stream type, no DecoderSpecificInfo.
Expected<EsDescriptorContents, std::string> readEsDescriptor(ByteView cookie);

}  // namespace kestrune::testphone
