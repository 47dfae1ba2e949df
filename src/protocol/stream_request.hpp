#pragma once
// What the phone asks the stream to be. The stream control clamps the numbers, the coder does not.
#include <cstdint>
#include <optional>

#include "protocol/record_coding.hpp"

namespace kestrune {

struct StreamRequest {
    bool isEnabled = false;
    std::int64_t maxPixelWidth = 0;
    std::int64_t maxPixelHeight = 0;
    std::int64_t framesPerSecond = 0;
    bool isRemote = false;
    std::optional<bool> windowMode;  // follow the front window instead of a display
    std::optional<bool> includesAudio;
    std::optional<double> viewAspect;  // width / height of the phone's view
    bool operator==(const StreamRequest&) const = default;
};

template <>
struct RecordFields<StreamRequest> {
    static constexpr auto fields = std::tuple{field("isEnabled", &StreamRequest::isEnabled),
                                              field("maxPixelWidth", &StreamRequest::maxPixelWidth),
                                              field("maxPixelHeight", &StreamRequest::maxPixelHeight),
                                              field("framesPerSecond", &StreamRequest::framesPerSecond),
                                              field("isRemote", &StreamRequest::isRemote),
                                              field("windowMode", &StreamRequest::windowMode),
                                              field("includesAudio", &StreamRequest::includesAudio),
                                              field("viewAspect", &StreamRequest::viewAspect)};
};

}  // namespace kestrune
