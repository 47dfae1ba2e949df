#pragma once
// System audio: what the default sink plays, read from its monitor source as 48 kHz stereo float
// with a small fragment. A null sink's monitor delivers nothing while nothing plays, so samples
// come with gaps. Samples and the failure report arrive on PulseAudio's own thread.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/expected.hpp"
#include "platform/audio_converter.hpp"

namespace kestrune {

struct PulseCaptureOptions {
    std::optional<std::string> server;  // none: PULSE_SERVER or the user's default server
    std::string source = "@DEFAULT_MONITOR@";
    std::uint32_t sampleRate = 48'000;
    std::uint32_t channels = 2;
    std::uint32_t fragmentFrames = 480;  // 10 ms at 48 kHz
    int connectTimeoutMs = 3000;
};

class PulseMonitorCapture {
  public:
    using SampleHandler = std::function<void(AudioSample)>;
    // Called at most once, when the running stream fails or the server goes away.
    using FailureHandler = std::function<void(const std::string& description)>;

    // Connected and recording, or the reason why not.
    static Expected<std::unique_ptr<PulseMonitorCapture>, std::string> start(
        const PulseCaptureOptions& options, SampleHandler onSample, FailureHandler onFailure);
    // Stops reading; no handler is called once it returns. Blocks briefly (joins PulseAudio's thread).
    ~PulseMonitorCapture();
    void stop();

    struct State;
    explicit PulseMonitorCapture(std::unique_ptr<State> state);

  private:
    std::unique_ptr<State> state_;
};

}  // namespace kestrune
