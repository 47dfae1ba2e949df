/*
 * Encodes one captured sample and passes its packets to the sink, with the stream format ahead of
 * them when it differs from the last one noted.
 */
#include "streaming/pipeline/audio_pipeline.hpp"

namespace kestrune {

void handleAudioSample(AudioPipelineState& state, const AudioSample& sample) {
    if (!state.audioEncoder || !state.audioSink) return;
    std::vector<Bytes> packets = state.audioEncoder->encode(sample);
    // A sample may yield no packets yet; the format then waits too.
    if (packets.empty()) return;
    const auto& format = state.audioEncoder->format();
    if (format && format != state.sentAudioFormat) {
        state.sentAudioFormat = *format;
        if (auto payload = format->encoded())
            state.audioSink(WireMessage{WireKind::audioFormat, std::move(*payload)}, MediaTiming{},
                            [](bool) {});
    }
    for (Bytes& packet : packets)
        state.audioSink(WireMessage{WireKind::audioPacket, std::move(packet)}, MediaTiming{}, [](bool) {});
}

}  // namespace kestrune
