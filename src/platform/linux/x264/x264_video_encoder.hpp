#pragma once
// The H.264 compression session on libx264: NV12 in, AVCC out (4-byte lengths, no in-band
// parameter sets), rate control by the frames' host-clock timestamps, one worker thread per
// session that hands every output back once.
#include <memory>
#include <string>

#include "platform/video_encoder.hpp"

namespace kestrune {

// How x264 learns the frames' timing for its rate control. scaledFrameRate: constant frame rate
// at the expected rate, the rates scaled by the measured frame rate. timestamps: x264's own
// variable-frame-rate mode on the frames' timestamps, which keeps closer to the rate but holds
// every frame until the next one arrives (x264 adds a frame of delay for it, zerolatency or not),
// so a still screen never sends its last change. The encoder benchmark measures both.
enum class X264RateTiming { scaledFrameRate, timestamps };

struct X264Options {
    std::string preset = "superfast";
    // 0: kLatencyThreads (at most the cores); -1: x264 chooses (one slice per thread for as many
    // threads as cores and a half, which costs more CPU and time per frame than it saves).
    int threads = 0;
    static constexpr int kLatencyThreads = 4;
    X264RateTiming timing = X264RateTiming::scaledFrameRate;
};

class X264VideoEncoder final : public VideoEncoder {
  public:
    explicit X264VideoEncoder(X264Options options = {}) : options_(std::move(options)) {}
    std::unique_ptr<CompressionSession> createSession(std::int32_t width, std::int32_t height,
                                                      bool lowLatencyRateControl) override;

  private:
    X264Options options_;
};

}  // namespace kestrune
