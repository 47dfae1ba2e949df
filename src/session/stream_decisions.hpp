#pragma once
// When a stream request from the phone changes nothing that matters.
#include <optional>

#include "protocol/stream_request.hpp"

namespace kestrune {

inline bool isWindowMode(const std::optional<StreamRequest>& r) {
    return r && r->windowMode.value_or(false);
}

// Each size within an eighth of the larger one (integer division); a difference that cannot be
// represented is not close.
bool isCloseInSize(const StreamRequest& a, const StreamRequest& b);

// Whether an unforced request is ignored: nothing to stop, the same request again, or a running
// stream asked for a size close to its own with everything else that restarts it unchanged.
bool ignoresStreamRequest(const std::optional<StreamRequest>& last, const std::optional<StreamRequest>& next,
                          bool isStreaming);

// The shape to fit a followed window to: the view's when given, else the pixel size's.
double fitAspect(const StreamRequest& r);

}  // namespace kestrune
