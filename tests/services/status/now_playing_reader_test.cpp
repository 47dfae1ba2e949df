// Choosing the track to show among the players, and the cache the status reads.
#include <gtest/gtest.h>

#include <map>

#include "base/json_coding.hpp"
#include "base/manual_executor.hpp"
#include "fakes/fake_media_players.hpp"
#include "protocol/host_records.hpp"
#include "services/status/now_playing_reader.hpp"

namespace kestrune {
namespace {

using namespace std::chrono_literals;

using FakePlayers = testing::FakeMediaPlayers;

PlayerTrack track(std::string title, PlaybackStatus status, std::string app = "Player") {
    return {std::move(title), "Artist", std::move(app), status};
}

TEST(NowPlaying, FirstPlayingWinsElseFirstTrack) {
    using S = PlaybackStatus;
    struct Case {
        const char* what;
        std::map<std::string, std::optional<PlayerTrack>> players;
        std::optional<MacStatus::NowPlaying> expected;
    };
    const Case cases[] = {
        {"music paused, spotify playing",
         {{"a.music", track("Song A", S::paused, "Music")},
          {"b.spotify", track("Song B", S::playing, "Spotify")}},
         MacStatus::NowPlaying{"Song B", "Artist", "Spotify", true}},
        {"both paused",
         {{"a.music", track("Song A", S::paused, "Music")},
          {"b.spotify", track("Song B", S::paused, "Spotify")}},
         MacStatus::NowPlaying{"Song A", "Artist", "Music", false}},
        {"empty title counts as nothing",
         {{"a.music", track("", S::playing, "Music")}, {"b.spotify", track("Song B", S::paused, "Spotify")}},
         MacStatus::NowPlaying{"Song B", "Artist", "Spotify", false}},
        {"stopped and silent players", {{"a", track("Song", S::stopped)}, {"b", std::nullopt}}, std::nullopt},
        {"none", {}, std::nullopt},
    };
    for (const auto& c : cases) {
        FakePlayers players;
        players.set(c.players);
        EXPECT_EQ(NowPlayingReader::query(players), c.expected) << c.what;
    }
}

TEST(NowPlaying, OutsideTextIsCappedAndValid) {
    FakePlayers players;
    std::string title;
    for (int i = 0; i < 300; ++i) title += "\xC3\xA9";  // 600 bytes of two-byte characters
    players.set({{"a", PlayerTrack{title, "Bad \xFF\xFE artist", "App", PlaybackStatus::playing}}});
    const auto result = NowPlayingReader::query(players);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->title.size(), 512u);  // cut between characters, not inside one
    EXPECT_EQ(result->title, title.substr(0, 512));
    EXPECT_EQ(result->artist, "Bad \xEF\xBF\xBD\xEF\xBF\xBD artist");
    MacStatus status;
    status.nowPlaying = result;
    EXPECT_TRUE(json::encode(status).has_value());
}

TEST(NowPlaying, StatusCarriesThePreviousQueryAndGonePlayersClearIt) {
    ManualExecutor main;
    auto players = std::make_shared<FakePlayers>();
    auto reader = std::make_shared<NowPlayingReader>(main, players);
    players->set({{"a", track("Song", PlaybackStatus::playing)}});
    reader->refresh();
    EXPECT_TRUE(reader->isQuerying());
    EXPECT_FALSE(reader->cached());  // not yet: the query runs in the background
    ASSERT_TRUE(main.runUntil([&] { return !reader->isQuerying(); }, 10s));
    ASSERT_TRUE(reader->cached());
    EXPECT_EQ(reader->cached()->title, "Song");

    // A refresh during a query does nothing; the older value stays until the query ends.
    players->hold();
    players->set({});
    reader->refresh();
    reader->refresh();
    main.runUntilIdle();
    EXPECT_TRUE(reader->cached());
    players->release();
    ASSERT_TRUE(main.runUntil([&] { return !reader->isQuerying(); }, 10s));
    EXPECT_FALSE(reader->cached());
    EXPECT_EQ(players->listings, 2);
}

}  // namespace
}  // namespace kestrune
