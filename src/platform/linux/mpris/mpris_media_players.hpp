#pragma once
// Music players through MPRIS on the session bus. Only property reads, each bounded by the call
// time-out, so a player that hangs costs one time-out and is skipped. Used from one thread only.
#include <chrono>
#include <optional>
#include <string>

#include "platform/linux/logind/bus_connection.hpp"
#include "platform/media_players.hpp"

namespace kestrune {

class MprisMediaPlayers final : public MediaPlayers {
  public:
    static constexpr std::size_t kMaxPlayers = 8;

    // busAddress: none for DBUS_SESSION_BUS_ADDRESS.
    explicit MprisMediaPlayers(std::optional<std::string> busAddress = std::nullopt,
                               std::chrono::milliseconds callTimeout = std::chrono::milliseconds(500));
    std::vector<std::string> running() override;
    std::optional<PlayerTrack> track(const std::string& player) override;

  private:
    sd_bus_message* property(const std::string& player, const char* interface, const char* name);
    BusConnection bus_;
};

}  // namespace kestrune
