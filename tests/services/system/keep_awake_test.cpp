// The keep-awake state machine over power and the user's setting.
#include <gtest/gtest.h>

#include "fakes/fake_idle_inhibitor.hpp"
#include "fakes/fake_power_source.hpp"
#include "services/system/keep_awake.hpp"

namespace kestrune {
namespace {

using testing::FakeIdleInhibitor;
using testing::FakePowerSource;

struct KeepAwakeTest : ::testing::Test {
    std::shared_ptr<FakePowerSource> power = std::make_shared<FakePowerSource>();
    std::shared_ptr<FakeIdleInhibitor> inhibitor = std::make_shared<FakeIdleInhibitor>();
    // Built from the two fakes, so it has to be declared after them.
    KeepAwake keepAwake{power, inhibitor};
};

TEST_F(KeepAwakeTest, StartsPluggedInAndIdle) {
    EXPECT_TRUE(keepAwake.isPluggedIn());
    EXPECT_FALSE(keepAwake.isHolding());
    EXPECT_FALSE(keepAwake.isEnabled());
    // Mains power alone is not enough: with the setting off, update() does not even ask for an
    // inhibitor.
    keepAwake.update();
    EXPECT_FALSE(keepAwake.isHolding());
    EXPECT_TRUE(inhibitor->requests.empty());
}

TEST_F(KeepAwakeTest, HoldsOneInhibitorWhileEnabledOnMainsPower) {
    keepAwake.setEnabled(true);
    keepAwake.update();
    // The second update must not ask again. held stays at 1, and the list compared below has
    // exactly one request.
    keepAwake.update();
    EXPECT_TRUE(keepAwake.isHolding());
    EXPECT_EQ(inhibitor->held, 1);
    EXPECT_EQ(
        inhibitor->requests,
        std::vector<std::string>{"Kestrune: Kestrune Host keeps this Mac reachable from your iPhone while "
                                 "it's plugged in."});

    // On battery: released, and taken again when the charger comes back.
    power->onAC = false;
    // The tests call update() after each change of power or setting, and check the hold only after
    // that.
    keepAwake.update();
    EXPECT_FALSE(keepAwake.isPluggedIn());
    EXPECT_FALSE(keepAwake.isHolding());
    EXPECT_EQ(inhibitor->held, 0);
    power->onAC = true;
    keepAwake.update();
    EXPECT_EQ(inhibitor->held, 1);

    // Turning the setting off releases at once through update.
    keepAwake.setEnabled(false);
    keepAwake.update();
    EXPECT_FALSE(keepAwake.isHolding());
    EXPECT_EQ(inhibitor->held, 0);
}

// The setting stays on after a refusal, so the next update() tries again without another
// setEnabled(). The fake records refused requests too, which is why two are counted at the end.
TEST_F(KeepAwakeTest, ARefusedInhibitorIsAskedForAgainOnTheNextUpdate) {
    inhibitor->refuses = true;
    keepAwake.setEnabled(true);
    keepAwake.update();
    EXPECT_FALSE(keepAwake.isHolding());
    inhibitor->refuses = false;
    keepAwake.update();
    EXPECT_TRUE(keepAwake.isHolding());
    EXPECT_EQ(inhibitor->requests.size(), 2u);
}

TEST(KeepAwake, DestructionReleasesTheInhibitor) {
    auto inhibitor = std::make_shared<FakeIdleInhibitor>();
    {
        // The inner scope ends the object while it still holds. The test keeps its own pointer to
        // the inhibitor, so the release can be seen afterwards.
        KeepAwake keepAwake(std::make_shared<FakePowerSource>(), inhibitor);
        keepAwake.setEnabled(true);
        keepAwake.update();
        EXPECT_EQ(inhibitor->held, 1);
    }
    EXPECT_EQ(inhibitor->held, 0);
}

}  // namespace
}  // namespace kestrune
