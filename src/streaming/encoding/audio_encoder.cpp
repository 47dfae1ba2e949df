#include "streaming/encoding/audio_encoder.hpp"

#include <algorithm>
#include <limits>

namespace kestrune {

AudioStreamDescription AudioEncoder::outputDescription() {
    AudioStreamDescription d;
    d.sampleRate = 48'000.0;
    d.formatID = kAudioFormatMPEG4AAC;
    d.formatFlags = 0;  // AAC Low Complexity
    // Zero sizes mark compressed output, where packets vary in length; only the 1,024 frames per
    // packet are fixed.
    d.bytesPerPacket = 0;
    d.framesPerPacket = 1'024;
    d.bytesPerFrame = 0;
    d.channelsPerFrame = 2;
    d.bitsPerChannel = 0;
    return d;
}

std::unique_ptr<AudioEncoder> AudioEncoder::create(std::int64_t bitRate,
                                                   std::shared_ptr<AudioConverterFactory> factory) {
    if (!factory || !factory->canMakeFormat(outputDescription())) return nullptr;
    return std::make_unique<AudioEncoder>(bitRate, std::move(factory));
}

AudioEncoder::AudioEncoder(std::int64_t bitRate, std::shared_ptr<AudioConverterFactory> factory)
    : outputFormat_(outputDescription()), bitRate_(bitRate), factory_(std::move(factory)) {}

std::optional<PcmBuffer> AudioEncoder::pcmBuffer(const AudioSample& sample) {
    if (!sample.isValid || !sample.format) return std::nullopt;
    const PcmFormat& format = *sample.format;
    if (sample.frameCount <= 0 || sample.frameCount > std::numeric_limits<std::uint32_t>::max())
        return std::nullopt;
    if (format.channels == 0) return std::nullopt;
    const auto n = static_cast<std::uint64_t>(sample.frameCount);
    const std::uint64_t frameBytes = std::uint64_t{format.channels} * format.bytesPerSample();
    if (sample.data.size() / frameBytes < n) return std::nullopt;  // the copy would run past the data
    PcmBuffer buffer;
    buffer.format = format;
    buffer.frameLength = static_cast<std::uint32_t>(n);
    if (format.interleaved) {
        buffer.data.assign(sample.data.begin(),
                           sample.data.begin() + static_cast<std::ptrdiff_t>(n * frameBytes));
    } else {
        // Planes are laid one after another in the sample; keep n frames of each.
        const std::size_t planeBytes = sample.data.size() / format.channels;
        const std::size_t keep = n * format.bytesPerSample();
        buffer.data.reserve(keep * format.channels);
        for (std::uint32_t c = 0; c < format.channels; ++c) {
            auto begin = sample.data.begin() + static_cast<std::ptrdiff_t>(c * planeBytes);
            buffer.data.insert(buffer.data.end(), begin, begin + static_cast<std::ptrdiff_t>(keep));
        }
    }
    return buffer;
}

std::vector<Bytes> AudioEncoder::encode(const AudioSample& sample) {
    auto pcm = pcmBuffer(sample);
    if (!pcm) return {};
    if (!converter_ || inputFormat_ != pcm->format) {
        auto converter = factory_->makeConverter(pcm->format, outputFormat_);
        // Nothing has been replaced yet, so a failure drops this sample but keeps the old
        // converter and its format.
        if (!converter) return {};
        converter->setBitRate(bitRate_);
        converter_ = std::move(converter);
        inputFormat_ = pcm->format;
        // Buffers queued in the old format must not reach the new converter, and the old stream
        // format no longer describes what follows.
        pending_.clear();
        format_.reset();
    }
    pending_.push_back(std::move(*pcm));

    std::vector<Bytes> result;
    for (;;) {
        CompressedAudioBuffer out;
        out.packetCapacity = kPacketsPerPass;
        out.maximumPacketSize = std::max(converter_->maximumOutputPacketSize(), kMinimumPacketSize);
        const ConverterOutputStatus status =
            converter_->convert(out, [this](ConverterInputStatus& s) { return inputBlock(s); });
        for (const AudioPacketDescription& p : out.packets) {
            // Subtracting after the first test keeps the check free of overflow; a packet reaching
            // outside the data is skipped.
            if (p.startOffset > out.data.size() || p.dataByteSize > out.data.size() - p.startOffset) continue;
            auto begin = out.data.begin() + static_cast<std::ptrdiff_t>(p.startOffset);
            result.emplace_back(begin, begin + static_cast<std::ptrdiff_t>(p.dataByteSize));
        }
        // The magic cookie is read only after a packet exists. A converter without one gives an
        // empty cookie.
        if (!format_ && !result.empty()) {
            format_ = AudioFormatPacket{outputFormat_.sampleRate, outputFormat_.channelsPerFrame,
                                        converter_->magicCookie().value_or(Bytes{})};
        }
        // A full pass of 8 packets may mean more are waiting, so the loop runs again. A shorter
        // pass or another status ends it.
        if (status != ConverterOutputStatus::haveData || out.packets.size() != kPacketsPerPass) break;
    }
    return result;
}

std::optional<PcmBuffer> AudioEncoder::inputBlock(ConverterInputStatus& status) {
    if (pending_.empty()) {
        // An empty queue is reported as a pause, not an end, because the next encode call may
        // bring more input to the same converter.
        status = ConverterInputStatus::noDataNow;
        return std::nullopt;
    }
    status = ConverterInputStatus::haveData;
    PcmBuffer next = std::move(pending_.front());
    pending_.pop_front();
    return next;
}

}  // namespace kestrune
