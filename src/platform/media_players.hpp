#pragma once
// Music players running on the desktop and their current tracks. Every call may wait for another
// process (bounded by a short time-out), so it is made on the now-playing queue only.
#include <optional>
#include <string>
#include <vector>

namespace kestrune {

enum class PlaybackStatus { playing, paused, stopped };

struct PlayerTrack {
    std::string title;
    std::string artist;
    std::string app;  // the player's name as it calls itself
    PlaybackStatus status = PlaybackStatus::stopped;
};

class MediaPlayers {
  public:
    virtual ~MediaPlayers() = default;
    // The running players, in a fixed order; empty when none runs or the desktop cannot tell.
    virtual std::vector<std::string> running() = 0;
    // One player's track; nothing when it does not answer in time.
    virtual std::optional<PlayerTrack> track(const std::string& player) = 0;
};

}  // namespace kestrune
