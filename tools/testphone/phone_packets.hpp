#pragma once
// The phone's reading of the media payloads (the host only writes them).
#include <optional>
#include <string>

#include "base/bytes.hpp"
#include "protocol/media_packets.hpp"

namespace kestrune::testphone {

std::optional<VideoFormatPacket> readVideoFormat(ByteView payload);
std::optional<VideoFramePacket> readVideoFrame(ByteView payload);
std::optional<AudioFormatPacket> readAudioFormat(ByteView payload);

// One JSON line describing a media frame, e.g. {"videoFormat":{"width":1920,...}}; bytes as Base64
// except frame data and AAC packets, which are given by length only.
std::optional<std::string> describeMediaFrame(std::uint32_t kind, ByteView payload);

}  // namespace kestrune::testphone
