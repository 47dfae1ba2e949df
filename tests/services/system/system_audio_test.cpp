// The volume rules: clamping, the unmute rule, and change notices.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "fakes/fake_audio_output.hpp"
#include "services/system/system_audio.hpp"

namespace kestrune {
namespace {

using testing::FakeAudioOutput;
using Lines = std::vector<std::string>;

// Finite values are clamped to 0..1 first, and the clamped value decides the unmute: 1.7 on a
// muted device is set as 1.0 and then unmuted, while -0.3 becomes 0.0 and stays muted. NaN and
// both infinities are dropped without a call instead of being clamped.
TEST(SystemAudio, SetVolumeClampsAndUnmutesOnlyForSound) {
    struct Case {
        double value;
        bool muted;
        Lines calls;
    };
    const Case cases[] = {
        {0.5, true, {"volume speakers 0.500000", "unmute speakers"}},
        {0.0, true, {"volume speakers 0.000000"}},
        {1.7, false, {"volume speakers 1.000000"}},
        {1.7, true, {"volume speakers 1.000000", "unmute speakers"}},
        {-0.3, true, {"volume speakers 0.000000"}},
        {0.25, false, {"volume speakers 0.250000"}},
        {std::numeric_limits<double>::quiet_NaN(), true, {}},
        {std::numeric_limits<double>::infinity(), true, {}},
        {-std::numeric_limits<double>::infinity(), false, {}},
    };
    for (const auto& c : cases) {
        // A new output per case keeps the log to the calls of one setVolume.
        auto output = std::make_shared<FakeAudioOutput>();
        output->state->isMuted = c.muted;
        SystemAudio audio(output);
        audio.setVolume(c.value);
        EXPECT_EQ(output->log, c.calls) << c.value << (c.muted ? " muted" : "");
    }
}

// An empty state plays a machine with no default device: reads give nullopt and a set is dropped.
TEST(SystemAudio, WithoutAnOutputDeviceNothingIsSet) {
    auto output = std::make_shared<FakeAudioOutput>();
    output->state.reset();
    SystemAudio audio(output);
    audio.setVolume(0.5);
    EXPECT_TRUE(output->log.empty());
    EXPECT_EQ(audio.volume(), std::nullopt);
    EXPECT_EQ(audio.isMuted(), std::nullopt);
}

TEST(SystemAudio, ReadsFollowTheDefaultDeviceAndEveryChangeIsReported) {
    auto output = std::make_shared<FakeAudioOutput>();
    SystemAudio audio(output);
    int changes = 0;
    audio.onChange = [&] { ++changes; };
    EXPECT_DOUBLE_EQ(*audio.volume(), 0.3);

    // The level of 1.5 reads as 1.0, so readers stay within the same range that setVolume writes.
    output->change(AudioOutputState{"headphones", 1.5, true});  // the default moved to amplified headphones
    EXPECT_EQ(changes, 1);
    EXPECT_DOUBLE_EQ(*audio.volume(), 1.0);
    EXPECT_EQ(audio.isMuted(), true);

    // The unmute goes to the device that is the default now.
    audio.setVolume(0.4);
    EXPECT_EQ(output->log, (Lines{"volume headphones 0.400000", "unmute headphones"}));

    // Losing the device counts as a change too. The count going from 1 to 2 also shows that the
    // setVolume in between raised no notice, because the fake logs a set without calling onChange.
    output->change(std::nullopt);
    EXPECT_EQ(changes, 2);
    EXPECT_EQ(audio.volume(), std::nullopt);
}

}  // namespace
}  // namespace kestrune
