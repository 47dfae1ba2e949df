#pragma once
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "fakes/call_log.hpp"
#include "platform/media_players.hpp"

namespace kestrune::testing {

// Players and their tracks as the test sets them; a player without a track does not answer.
class FakeMediaPlayers final : public MediaPlayers, public RecordsCalls {
  public:
    FakeMediaPlayers() : RecordsCalls("players") {}
    std::vector<std::string> players;
    std::map<std::string, PlayerTrack> tracks;

    std::vector<std::string> running() override {
        record("running");
        return players;
    }
    std::optional<PlayerTrack> track(const std::string& player) override {
        record("track " + player);
        auto it = tracks.find(player);
        if (it == tracks.end()) return std::nullopt;
        return it->second;
    }
};

}  // namespace kestrune::testing
