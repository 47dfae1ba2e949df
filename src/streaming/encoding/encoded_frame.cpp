#include "streaming/encoding/encoded_frame.hpp"

namespace kestrune {

std::optional<EncodedFrame> extractEncodedFrame(const CompressedSample& sample) {
    if (!sample.data || sample.data->empty()) return std::nullopt;
    EncodedFrame frame;
    frame.avcc = *sample.data;
    frame.presentationTimeUs = sample.presentationTimeUs;
    frame.grabTimeUs = sample.grabTimeUs;
    frame.times = sample.times;
    const bool notSync = !sample.attachments.empty() && sample.attachments.front().notSync.value_or(false);
    frame.isKeyframe = !notSync;
    if (!frame.isKeyframe || !sample.formatDescription) return frame;
    if (auto sets = parameterSets(*sample.formatDescription)) {
        frame.width = sets->width;
        frame.height = sets->height;
        // An empty list would make a format message that configures nothing: leave it out.
        if (!sets->sets.empty()) frame.parameterSets = std::move(sets->sets);
    }
    return frame;
}

std::optional<ParameterSets> parameterSets(const VideoFormatDescription& description) {
    if (!description.h264ParameterSets) return std::nullopt;
    return ParameterSets{description.width, description.height, *description.h264ParameterSets};
}

}  // namespace kestrune
