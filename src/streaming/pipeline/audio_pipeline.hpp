#pragma once
// The audio half of the streamer's per-sample path: captured PCM to AAC packets, each list preceded
// by the stream format whenever it changed. No pacing, no generation, no statistics. Audio queue.
#include <memory>
#include <optional>

#include "platform/audio_converter.hpp"
#include "protocol/media_packets.hpp"
#include "streaming/encoding/audio_encoder.hpp"
#include "streaming/pipeline/media_sink.hpp"

namespace kestrune {

struct AudioPipelineState {
    std::unique_ptr<AudioEncoder> audioEncoder;
    std::optional<AudioFormatPacket> sentAudioFormat;  // cleared at each start
    TimedMediaSink audioSink;
};

void handleAudioSample(AudioPipelineState& state, const AudioSample& sample);

}  // namespace kestrune
