#include "services/status/now_playing_reader.hpp"

#include "base/utf8_text.hpp"

namespace kestrune {

NowPlayingReader::NowPlayingReader(Executor& main, std::shared_ptr<MediaPlayers> players)
    : main_(main), players_(std::move(players)) {}

void NowPlayingReader::refresh() {
    if (isQuerying_) return;
    isQuerying_ = true;
    if (!queue_) queue_ = std::make_unique<SerialQueue>("Quorvale.NowPlaying");
    std::weak_ptr<NowPlayingReader> weak = weak_from_this();
    queue_->async([weak, players = players_, &main = main_] {
        auto outcome = query(*players);
        main.post([weak, outcome = std::move(outcome)] {
            if (auto self = weak.lock()) self->store(outcome);
        });
    });
}

std::optional<MacStatus::NowPlaying> NowPlayingReader::query(MediaPlayers& players) {
    std::optional<MacStatus::NowPlaying> first;
    for (const auto& player : players.running()) {
        const auto track = players.track(player);
        if (!track || track->status == PlaybackStatus::stopped) continue;
        // One bad title must not make the whole status fail to encode.
        MacStatus::NowPlaying result{
            cleanUtf8(track->title, kMaxTextBytes), cleanUtf8(track->artist, kMaxTextBytes),
            cleanUtf8(track->app, kMaxTextBytes), track->status == PlaybackStatus::playing};
        if (result.title.empty()) continue;
        if (result.isPlaying) return result;
        if (!first) first = std::move(result);
    }
    return first;
}

void NowPlayingReader::store(std::optional<MacStatus::NowPlaying> outcome) {
    cached_ = std::move(outcome);
    isQuerying_ = false;
}

}  // namespace kestrune
