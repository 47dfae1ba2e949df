#pragma once
// The output volume the phone shows and sets: the default device's volume and mute, and a change
// notice whenever either, or the default device itself, changes. Confined to the main executor.
#include <functional>
#include <memory>
#include <optional>

#include "platform/audio_output.hpp"

namespace kestrune {

class SystemAudio final {
  public:
    explicit SystemAudio(std::shared_ptr<AudioOutput> output);
    ~SystemAudio();
    SystemAudio(const SystemAudio&) = delete;
    SystemAudio& operator=(const SystemAudio&) = delete;

    // Clamped to 0...1; a value above 0 also unmutes, 0 never mutes. A value that is not a number is
    // ignored.
    void setVolume(double value);

    // The default device's volume, 0 to 1 (amplification above full reads as 1); none while unknown.
    std::optional<double> volume() const;
    std::optional<bool> isMuted() const;

    std::function<void()> onChange;

  private:
    std::shared_ptr<AudioOutput> output_;
};

}  // namespace kestrune
