#pragma once
// The default sink of a PulseAudio server (or PipeWire's pulse server) as the volume control's
// output: the sink's volume and mute kept up to date from the server's change events, a change of
// default sink followed at once, and a lost server reconnected after a pause.
#include <pulse/context.h>
#include <pulse/introspect.h>
#include <pulse/volume.h>

#include <memory>
#include <optional>
#include <string>

#include "base/executor.hpp"
#include "platform/audio_output.hpp"
#include "platform/linux/pulse_volume/pulse_executor_mainloop.hpp"

namespace kestrune {

struct PulseOutputOptions {
    std::optional<std::string> server;  // none: PULSE_SERVER or the user's server
    Duration reconnectDelay = std::chrono::seconds(5);
};

class PulseAudioOutput final : public AudioOutput {
  public:
    // Connects in the background; the state arrives with the first onChange.
    PulseAudioOutput(Executor& executor, PulseOutputOptions options = {});
    ~PulseAudioOutput() override;
    PulseAudioOutput(const PulseAudioOutput&) = delete;
    PulseAudioOutput& operator=(const PulseAudioOutput&) = delete;

    std::optional<AudioOutputState> defaultOutput() const override { return state_; }
    void setVolume(const std::string& device, double volume) override;
    void setMuted(const std::string& device, bool muted) override;

    bool isConnected() const;

  private:
    static void onContextState(pa_context* context, void* userdata);
    static void onEvent(pa_context* context, pa_subscription_event_type_t type, std::uint32_t index,
                        void* userdata);
    static void onServerInfo(pa_context* context, const pa_server_info* info, void* userdata);
    static void onSinkInfo(pa_context* context, const pa_sink_info* info, int eol, void* userdata);

    void connect();
    void dropContext();
    void readServer();
    void readSink(const std::string& name);
    void publish(std::optional<AudioOutputState> state);

    Executor& executor_;
    PulseOutputOptions options_;
    PulseExecutorMainloop mainloop_;
    pa_context* context_ = nullptr;
    TaskHandle reconnect_;
    std::string defaultSink_;
    std::uint32_t sinkIndex_ = PA_INVALID_INDEX;
    pa_cvolume channels_{};
    std::optional<AudioOutputState> state_;
    bool reportedFailure_ = false;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);  // for tasks that outlive a callback
};

}  // namespace kestrune
