/*
 * Lets a test script the default sound output and read back the volume and mute requests made
 * against it. The setters write the request down but leave `state` alone; a test that wants a
 * change to show passes it through `change`.
 */
#pragma once
// A sound output held in memory; writes are lines of `log`.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fakes/call_log.hpp"
#include "platform/audio_output.hpp"

namespace kestrune::testing {

class FakeAudioOutput final : public AudioOutput, public RecordsCalls {
  public:
    FakeAudioOutput() : RecordsCalls("audio") {}

    std::optional<AudioOutputState> state = AudioOutputState{"speakers", 0.3, false};
    std::vector<std::string> log;

    std::optional<AudioOutputState> defaultOutput() const override {
        record("defaultOutput");
        return state;
    }
    void setVolume(const std::string& device, double volume) override {
        // std::to_string prints six decimals, so 0.3 for "speakers" becomes "volume speakers
        // 0.300000".
        log.push_back("volume " + device + " " + std::to_string(volume));
        record(log.back());
    }
    void setMuted(const std::string& device, bool muted) override {
        log.push_back((muted ? "mute " : "unmute ") + device);
        record(log.back());
    }
    void change(std::optional<AudioOutputState> s) {
        state = std::move(s);
        // The new state is already stored here, so a listener that calls defaultOutput sees it.
        if (onChange) onChange();
    }
};

}  // namespace kestrune::testing
