// Now playing against MPRIS players played by python3-dbusmock on a private bus.
#include <gtest/gtest.h>
#include <signal.h>

#include <memory>

#include "base/manual_executor.hpp"
#include "platform/linux/mpris/mpris_media_players.hpp"
#include "services/status/now_playing_reader.hpp"
#include "support/dbus_mock.hpp"

namespace kestrune {
namespace {

using namespace std::chrono_literals;
using testing::DbusMock;
using testing::DbusMockSpec;

// Mock players on a private bus are queried through a NowPlayingReader, to check which of them it
// reports and what it does when one hangs. The reader is given an executor that the test drives by
// hand: refresh() starts a query, and the test runs the executor until the query is over before it
// reads cached(). Players have to be on the bus before the refresh that should find them.
constexpr const char* kPath = "/org/mpris/MediaPlayer2";

class Mpris : public ::testing::Test {
  protected:
    void SetUp() override { KESTRUNE_REQUIRE_DBUS(bus); }
    void TearDown() override {
        // Runs before the members are destroyed, so a player halted by SIGSTOP can act on signals
        // such as SIGTERM again by the time its DbusMock goes.
        for (pid_t pid : stopped) kill(pid, SIGCONT);
    }
    // A player on the bus as org.mpris.MediaPlayer2.<suffix>; title and status as GVariant text.
    DbusMock& addPlayer(const std::string& suffix, const std::string& identity, const std::string& status,
                        const std::string& title) {
        // The vector holds pointers, so the returned reference stays valid as more players are
        // added, until the vector is cleared.
        auto& mock = *players.emplace_back(
            std::make_unique<DbusMock>(bus, DbusMockSpec::object("org.mpris.MediaPlayer2." + suffix, kPath,
                                                                 "org.mpris.MediaPlayer2.Player")));
        if (!mock.ok()) return mock;
        // The status gets its quotes here, but the title must bring its own: "'Song A'" becomes
        // <'Song A'>.
        const std::string props = "{'PlaybackStatus': <'" + status + "'>, 'Metadata': <{'xesam:title': <" +
                                  title +
                                  ">, 'xesam:artist': <['One', 'Two']>, 'mpris:length': <int64 1000>}>}";
        EXPECT_EQ(mock.mock(kPath, "AddProperties", {"org.mpris.MediaPlayer2.Player", props}).status, 0);
        EXPECT_EQ(
            mock.mock(kPath, "AddProperty", {"org.mpris.MediaPlayer2", "Identity", "<'" + identity + "'>"})
                .status,
            0);
        return mock;
    }
    std::shared_ptr<NowPlayingReader> reader() {
        return std::make_shared<NowPlayingReader>(main,
                                                  std::make_shared<MprisMediaPlayers>(bus.address(), 500ms));
    }
    // A query that outlasts the 20 seconds is recorded as a failure, and whatever is cached is
    // still returned.
    std::optional<MacStatus::NowPlaying> refreshed(NowPlayingReader& r) {
        r.refresh();
        EXPECT_TRUE(main.runUntil([&] { return !r.isQuerying(); }, 20s));
        return r.cached();
    }

    testing::DbusSession bus;
    ManualExecutor main;
    std::vector<std::unique_ptr<DbusMock>> players;
    std::vector<pid_t> stopped;
};

TEST_F(Mpris, FirstPlayingWinsThenBothPausedThenGone) {
    std::string longTitle = "'";
    for (int i = 0; i < 1000; ++i) longTitle += "\xC3\xA9";
    longTitle += "'";
    KESTRUNE_REQUIRE_DBUSMOCK(addPlayer("a_music", "Music", "Paused", "'Song A'"));
    ASSERT_TRUE(addPlayer("b_spotify", "Spotify", "Playing", longTitle).ok());
    auto r = reader();
    auto now = refreshed(*r);
    ASSERT_TRUE(now);
    EXPECT_EQ(now->app, "Spotify");
    EXPECT_TRUE(now->isPlaying);
    EXPECT_EQ(now->artist, "One, Two");
    // The title is 1000 characters of two bytes each; the 512 bytes kept are 256 whole characters.
    EXPECT_EQ(now->title.size(), 512u);
    EXPECT_EQ(now->title.substr(0, 4), "\xC3\xA9\xC3\xA9");

    ASSERT_EQ(players[1]
                  ->mock(kPath, "UpdateProperties",
                         {"org.mpris.MediaPlayer2.Player", "{'PlaybackStatus': <'Paused'>}"})
                  .status,
              0);
    now = refreshed(*r);
    ASSERT_TRUE(now);
    EXPECT_EQ(*now, (MacStatus::NowPlaying{"Song A", "One, Two", "Music", false}));

    players.clear();  // both players quit
    // The same reader held Song A a moment ago, so this also shows that a refresh clears an old
    // result.
    EXPECT_FALSE(refreshed(*r));
}

TEST_F(Mpris, EmptyTitleAndStoppedGiveNothing) {
    // Playing is not enough without a title, and the stopped player's title does not count either.
    KESTRUNE_REQUIRE_DBUSMOCK(addPlayer("a_empty", "Empty", "Playing", "''"));
    ASSERT_TRUE(addPlayer("b_stopped", "Stopped", "Stopped", "'Old song'").ok());
    auto r = reader();
    EXPECT_FALSE(refreshed(*r));
    ASSERT_TRUE(addPlayer("c_paused", "Paused", "Paused", "'Song C'").ok());
    const auto now = refreshed(*r);
    ASSERT_TRUE(now);
    EXPECT_EQ(now->title, "Song C");
}

TEST_F(Mpris, PlayerThatNeverAnswersIsSkippedInTime) {
    KESTRUNE_REQUIRE_DBUSMOCK(addPlayer("a_hung", "Hung", "Playing", "'Never'"));
    ASSERT_TRUE(addPlayer("b_spotify", "Spotify", "Playing", "'Song B'").ok());
    // The halted process keeps its name on the bus but answers no call.
    ASSERT_EQ(kill(players[0]->pid(), SIGSTOP), 0);
    stopped.push_back(players[0]->pid());

    auto r = reader();
    const auto start = std::chrono::steady_clock::now();
    r->refresh();
    // The main executor keeps running while the player keeps the query waiting.
    bool ran = false;
    // Posted after refresh() and run while the query is still open, which shows that refresh() did
    // not wait for the player.
    main.post([&] { ran = true; });
    main.runUntilIdle();
    EXPECT_TRUE(ran);
    EXPECT_TRUE(r->isQuerying());
    ASSERT_TRUE(main.runUntil([&] { return !r->isQuerying(); }, 20s));
    // One call time-out (0.5 s), far from the bus library's own 25 s.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    ASSERT_TRUE(r->cached());
    EXPECT_EQ(r->cached()->app, "Spotify");
}

}  // namespace
}  // namespace kestrune
