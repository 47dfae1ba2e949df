#pragma once
// The default audio output as the volume control sees it: one device at a time, its volume (0 = silent,
// 1 = the device's full normal level) and mute. Reads answer from what the sound server last told
// us; writes go out without waiting. Runs on the main executor.
#include <functional>
#include <optional>
#include <string>

namespace kestrune {

struct AudioOutputState {
    std::string device;  // the server's name of the device
    double volume = 0;   // loudest channel; may exceed 1 when the server allows amplification
    bool isMuted = false;
    bool operator==(const AudioOutputState&) const = default;
};

class AudioOutput {
  public:
    virtual ~AudioOutput() = default;

    // None while the server is not reachable or has no output device.
    virtual std::optional<AudioOutputState> defaultOutput() const = 0;
    // Sets the device's loudest channel to volume and keeps the balance between channels.
    virtual void setVolume(const std::string& device, double volume) = 0;
    virtual void setMuted(const std::string& device, bool muted) = 0;

    // Called after the default device, or its volume or mute, changed (also when it appears or goes).
    std::function<void()> onChange;
};

}  // namespace kestrune
