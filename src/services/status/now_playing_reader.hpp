#pragma once
// What music plays, asked of the running players in the background and cached. A status carries the
// result of the query before it. Its state is touched on the main executor only.
#include <memory>
#include <optional>

#include "base/executor.hpp"
#include "base/serial_queue.hpp"
#include "platform/media_players.hpp"
#include "protocol/host_records.hpp"

namespace kestrune {

class NowPlayingReader final : public std::enable_shared_from_this<NowPlayingReader> {
  public:
    // Players' texts come from other processes: each is capped to this many bytes.
    static constexpr std::size_t kMaxTextBytes = 512;

    NowPlayingReader(Executor& main, std::shared_ptr<MediaPlayers> players);

    // Starts a background query unless one runs.
    void refresh();
    const std::optional<MacStatus::NowPlaying>& cached() const { return cached_; }
    bool isQuerying() const { return isQuerying_; }

    // On the queue: the first playing track wins, else the first track of all.
    static std::optional<MacStatus::NowPlaying> query(MediaPlayers& players);

  private:
    void store(std::optional<MacStatus::NowPlaying> outcome);

    Executor& main_;
    std::shared_ptr<MediaPlayers> players_;
    std::unique_ptr<SerialQueue> queue_;
    std::optional<MacStatus::NowPlaying> cached_;
    bool isQuerying_ = false;
};

}  // namespace kestrune
