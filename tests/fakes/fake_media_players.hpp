#pragma once
// Players and their tracks as the test sets them, called on the now-playing queue; queries can be
// held to play a player that answers slowly.
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "fakes/call_log.hpp"
#include "platform/media_players.hpp"

namespace kestrune::testing {

class FakeMediaPlayers final : public MediaPlayers, public RecordsCalls {
  public:
    FakeMediaPlayers() : RecordsCalls("players") {}

    void set(std::map<std::string, std::optional<PlayerTrack>> players) {
        std::lock_guard lock(mutex_);
        players_ = std::move(players);
    }
    // Holds queries until released.
    void hold() {
        std::lock_guard lock(mutex_);
        held_ = true;
    }
    void release() {
        {
            std::lock_guard lock(mutex_);
            held_ = false;
        }
        wake_.notify_all();
    }
    std::vector<std::string> running() override {
        std::unique_lock lock(mutex_);
        ++listings;
        record("running");
        wake_.wait(lock, [&] { return !held_; });
        std::vector<std::string> names;
        for (const auto& [name, track] : players_) names.push_back(name);
        return names;
    }
    std::optional<PlayerTrack> track(const std::string& player) override {
        std::lock_guard lock(mutex_);
        record("track " + player);
        return players_.at(player);
    }
    int listings = 0;

  private:
    std::mutex mutex_;
    std::condition_variable wake_;
    bool held_ = false;
    std::map<std::string, std::optional<PlayerTrack>> players_;
};

}  // namespace kestrune::testing
