// What the phone is told of the volume, against a private PulseAudio server.
#include <gtest/gtest.h>

#include "base/poll_executor.hpp"
#include "platform/linux/pulse_volume/pulse_audio_output.hpp"
#include "session/client_session.hpp"
#include "session/fake_transport.hpp"
#include "support/pulse_server.hpp"

namespace kestrune {
namespace {

using namespace std::chrono_literals;

// One session is taken through three states in turn: a sink above full, a muted sink, no server.
// Each step first waits until SystemAudio shows the change, then calls tick() and looks at what
// the fake connection was sent.
TEST(SessionHostState, VolumeAboveFullReadsOneMuteShowsAtTheNextTickAndNoServerReadsHalf) {
    auto pulse = std::make_unique<testing::PulseServer>();
    KESTRUNE_REQUIRE_PULSE(*pulse);
    PollExecutor main;
    auto output = std::make_shared<PulseAudioOutput>(main, PulseOutputOptions{pulse->server(), 100ms});
    HostServices services;
    services.audio = std::make_shared<SystemAudio>(output);
    auto connection = std::make_shared<testing::FakeConnection>(&main);
    auto peer = PeerConnection::make(connection);
    peer->start();
    connection->report(ConnectionState::ready);
    auto session = ClientSession::create(main, peer, services);
    // The volume arrives through the executor, so it stays empty until runUntil has let the output
    // hear from the server.
    ASSERT_TRUE(main.runUntil([&] { return services.audio->volume().has_value(); }, 10s));

    std::size_t read = 0;
    // Gives the newest HostState sent since the last call, or nothing if there was none. The read
    // index lives outside the lambda, so a state sent in an earlier step can't satisfy a later
    // one.
    auto lastSent = [&]() -> std::optional<HostState> {
        std::optional<HostState> state;
        for (; read < connection->sentCount(); ++read) {
            auto m = ControlMessage::decode(connection->takeSent(read).payload);
            if (m && m->is<control::HostState>()) state = m->get<control::HostState>()->value;
        }
        return state;
    };
    auto pactl = [&](std::vector<std::string> args) {
        args.insert(args.begin(), "pactl");
        EXPECT_EQ(testing::runCommand(args, pulse->spawnOptions()).status, 0);
    };

    // 150% is 1.5 times full, yet both volume() and the sent state must read 1.0.
    pactl({"set-sink-volume", pulse->sinkName(), "150%"});
    ASSERT_TRUE(main.runUntil([&] { return services.audio->volume() == 1.0; }, 10s));
    session->tick();
    auto state = lastSent();
    ASSERT_TRUE(state);
    EXPECT_EQ(state->volume, 1.0);
    EXPECT_FALSE(state->isMuted);

    pactl({"set-sink-mute", pulse->sinkName(), "1"});
    ASSERT_TRUE(main.runUntil([&] { return services.audio->isMuted() == true; }, 10s));
    session->tick();
    state = lastSent();
    ASSERT_TRUE(state);
    EXPECT_TRUE(state->isMuted);

    // The pactl lambda dereferences pulse, so it can't be used after this reset.
    pulse.reset();
    ASSERT_TRUE(main.runUntil([&] { return !services.audio->volume().has_value(); }, 10s));
    session->tick();
    state = lastSent();
    ASSERT_TRUE(state);
    // With no volume to report, the state carries 0.5 and unmuted, although the sink was muted
    // just before the server went.
    EXPECT_EQ(state->volume, 0.5);
    EXPECT_FALSE(state->isMuted);
}

}  // namespace
}  // namespace kestrune
