#include "services/system/system_audio.hpp"

#include <algorithm>
#include <cmath>

namespace kestrune {

SystemAudio::SystemAudio(std::shared_ptr<AudioOutput> output) : output_(std::move(output)) {
    if (output_)
        output_->onChange = [this] {
            if (onChange) onChange();
        };
}

SystemAudio::~SystemAudio() {
    if (output_) output_->onChange = nullptr;
}

void SystemAudio::setVolume(double value) {
    // std::clamp lets NaN through, and a NaN volume has no meaning for the sound server.
    if (!std::isfinite(value) || !output_) return;
    // One device for the whole call: a default that changes in between must not get the unmute.
    const auto state = output_->defaultOutput();
    if (!state) return;
    const double clamped = std::clamp(value, 0.0, 1.0);
    output_->setVolume(state->device, clamped);
    if (state->isMuted && clamped > 0) output_->setMuted(state->device, false);
}

std::optional<double> SystemAudio::volume() const {
    const auto state = output_ ? output_->defaultOutput() : std::nullopt;
    if (!state) return std::nullopt;
    return std::isfinite(state->volume) ? std::clamp(state->volume, 0.0, 1.0) : 0.0;
}

std::optional<bool> SystemAudio::isMuted() const {
    const auto state = output_ ? output_->defaultOutput() : std::nullopt;
    if (!state) return std::nullopt;
    return state->isMuted;
}

}  // namespace kestrune
