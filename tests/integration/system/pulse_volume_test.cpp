// The volume control against a private PulseAudio server, checked with pactl.
#include <gtest/gtest.h>

#include <cmath>

#include "base/poll_executor.hpp"
#include "platform/linux/pulse_volume/pulse_audio_output.hpp"
#include "services/system/system_audio.hpp"
#include "support/pulse_server.hpp"

namespace kestrune {
namespace {

using namespace std::chrono_literals;

// Server events arrive only while the executor runs, so a test has to go through waitFor() or
// runUntil() before it can see a change. The members are destroyed in reverse order: the audio
// objects go first, then the executor they use, and the server last.
class PulseVolume : public ::testing::Test {
  protected:
    void SetUp() override {
        KESTRUNE_REQUIRE_PULSE(pulse);
        output = std::make_shared<PulseAudioOutput>(executor, PulseOutputOptions{pulse.server()});
        audio = std::make_unique<SystemAudio>(output);
        audio->onChange = [this] { ++changes; };
        // Connecting goes on in the background of the executor. Waiting for the first volume lets
        // every test start from a known sink state.
        ASSERT_TRUE(waitFor([&] { return audio->volume().has_value(); })) << "no sink state from the server";
    }

    bool waitFor(const std::function<bool()>& pred) { return executor.runUntil(pred, 10s); }
    // Uses EXPECT because ASSERT cannot be used in a function that returns a value; a failing
    // command is reported by its subcommand and the test continues.
    std::string pactl(const std::vector<std::string>& args) {
        std::vector<std::string> argv{"pactl"};
        argv.insert(argv.end(), args.begin(), args.end());
        const auto r = testing::runCommand(argv, pulse.spawnOptions());
        EXPECT_EQ(r.status, 0) << argv[1];
        return r.output;
    }
    // An empty volume is near nothing. The tolerance is needed because the server counts in steps
    // of 1/65536: 40 % would be 26214.4 steps, which no whole number hits.
    bool near(std::optional<double> v, double want) { return v && std::fabs(*v - want) < 0.001; }
    // Returning only once the mute has been seen here, and not just by the server, makes the next
    // setVolume() start from a muted state.
    void muteAndWait(const std::string& sink = "test") {
        pactl({"set-sink-mute", sink, "1"});
        ASSERT_TRUE(waitFor([&] { return audio->isMuted() == true; }));
    }

    testing::PulseServer pulse;
    PollExecutor executor;
    std::shared_ptr<PulseAudioOutput> output;
    std::unique_ptr<SystemAudio> audio;
    int changes = 0;
};

TEST_F(PulseVolume, ASoundVolumeOnAMutedSinkSetsItAndUnmutes) {
    muteAndWait();
    audio->setVolume(0.5);
    // Both conditions are in one predicate so that the wait goes on until volume and mute have
    // both settled.
    ASSERT_TRUE(waitFor([&] { return near(audio->volume(), 0.5) && audio->isMuted() == false; }));
    EXPECT_NE(pactl({"get-sink-mute", "test"}).find("Mute: no"), std::string::npos);
    // Full volume is 65536, so 0.5 becomes 32768.
    EXPECT_NE(pactl({"get-sink-volume", "test"}).find("32768 /  50%"), std::string::npos);
}

TEST_F(PulseVolume, ZeroWhileMutedStaysMuted) {
    muteAndWait();
    audio->setVolume(0);
    ASSERT_TRUE(waitFor([&] { return near(audio->volume(), 0); }));
    // The predicate is never true, so the executor runs for the full 200 ms and a late unmute
    // would still be noticed.
    executor.runUntil([] { return false; }, 200ms);
    EXPECT_EQ(audio->isMuted(), true);
    EXPECT_NE(pactl({"get-sink-mute", "test"}).find("Mute: yes"), std::string::npos);
}

TEST_F(PulseVolume, ValuesAreClampedAndTheBalanceIsKept) {
    pactl({"set-sink-volume", "test", "40%"});
    ASSERT_TRUE(waitFor([&] { return near(audio->volume(), 0.4); }));
    // Anything above 1 is cut to 1.0, so the sink ends at 65536 and is not amplified.
    audio->setVolume(1.7);
    ASSERT_TRUE(waitFor([&] { return near(audio->volume(), 1.0); }));
    EXPECT_NE(pactl({"get-sink-volume", "test"}).find("65536 / 100%"), std::string::npos);

    // Right at 40 % of left: the ratio stays.
    pactl({"set-sink-volume", "test", "80%", "32%"});
    // The volume read is that of the loudest channel: 80 % and 32 % give 0.8, not their mean of
    // 0.56.
    ASSERT_TRUE(waitFor([&] { return near(audio->volume(), 0.8); }));
    // Both channels are scaled by 0.5 / 0.8 = 0.625, so the right one goes from 32 % to 20 %.
    audio->setVolume(0.5);
    ASSERT_TRUE(waitFor([&] { return near(audio->volume(), 0.5); }));
    const auto volume = pactl({"get-sink-volume", "test"});
    EXPECT_NE(volume.find("50%"), std::string::npos) << volume;
    EXPECT_NE(volume.find("20%"), std::string::npos) << volume;

    // Not a number: nothing is sent.
    audio->setVolume(std::nan(""));
    executor.runUntil([] { return false; }, 200ms);
    EXPECT_TRUE(near(audio->volume(), 0.5));
}

TEST_F(PulseVolume, ChangesAreReportedAndFollowTheDefaultSink) {
    // Reports from SetUp may already have been counted; from zero, any count is due to the change
    // below.
    changes = 0;
    pactl({"set-sink-volume", "test", "30%"});
    ASSERT_TRUE(waitFor([&] { return changes > 0 && near(audio->volume(), 0.3); }));
    // The sink stays muted to the end of the test. That tells it apart from the new default, and
    // the last check relies on it.
    muteAndWait();

    pactl({"load-module", "module-null-sink", "sink_name=other"});
    // Set before the sink becomes the default, so the 0.2 read later can only belong to this sink.
    pactl({"set-sink-volume", "other", "20%"});
    changes = 0;
    pactl({"set-default-sink", "other"});
    ASSERT_TRUE(waitFor([&] {
        return changes > 0 && output->defaultOutput() && output->defaultOutput()->device == "other";
    }));
    // Read without another wait: once the new device is reported, its volume and mute state must
    // already be there with it.
    EXPECT_TRUE(near(audio->volume(), 0.2));
    EXPECT_EQ(audio->isMuted(), false);

    // The new default's changes are reported; the old one's no longer matter.
    changes = 0;
    pactl({"set-sink-volume", "other", "60%"});
    ASSERT_TRUE(waitFor([&] { return changes > 0 && near(audio->volume(), 0.6); }));
    changes = 0;
    // A change on the old sink has 300 ms to produce a report, and none may come.
    pactl({"set-sink-volume", "test", "90%"});
    executor.runUntil([] { return false; }, 300ms);
    EXPECT_EQ(changes, 0);

    // setVolume goes to the new default, and only it is unmuted.
    muteAndWait("other");
    audio->setVolume(0.4);
    ASSERT_TRUE(waitFor([&] { return near(audio->volume(), 0.4) && audio->isMuted() == false; }));
    EXPECT_NE(pactl({"get-sink-mute", "test"}).find("Mute: yes"), std::string::npos);
}

}  // namespace
}  // namespace kestrune

namespace kestrune {
namespace {

// Has its own server instead of the fixture's, because it must be destroyed in the middle of the
// test.
TEST(PulseVolumeServer, ALostServerLeavesNoVolumeAndIsReported) {
    auto pulse = std::make_unique<testing::PulseServer>();
    KESTRUNE_REQUIRE_PULSE(*pulse);
    PollExecutor executor;
    auto output = std::make_shared<PulseAudioOutput>(executor, PulseOutputOptions{pulse->server(), 100ms});
    SystemAudio audio(output);
    int changes = 0;
    audio.onChange = [&] { ++changes; };
    // A volume must have been known first; otherwise losing the server would not be a change to
    // report.
    ASSERT_TRUE(executor.runUntil([&] { return audio.volume().has_value(); }, 10s));

    changes = 0;
    // Ends the server while the output is still connected to it.
    pulse.reset();
    ASSERT_TRUE(executor.runUntil([&] { return changes > 0; }, 10s));
    // The last known values must not linger: both become empty, not 0 or unmuted.
    EXPECT_EQ(audio.volume(), std::nullopt);
    EXPECT_EQ(audio.isMuted(), std::nullopt);
    audio.setVolume(0.5);  // nowhere to go: nothing happens
    // Retries find nothing and report nothing new.
    changes = 0;
    executor.runUntil([] { return false; }, 500ms);
    EXPECT_EQ(changes, 0);
}

}  // namespace
}  // namespace kestrune
