// The controller as the poll loop's owner: which of its duties each tick reaches, and what a change
// of permissions tells the client.
#include <gtest/gtest.h>

#include "app/controller/controller_fixture.hpp"

namespace kestrune::testing {
namespace {

using Strings = std::vector<std::string>;
using P = Permission;
// Every permission the tests use, so a controller that starts with this set has none missing.
const PermissionSet kAll{P::accessibility, P::screenRecording, P::localNetwork};
const std::string kTailscale = "remoteAccess.refreshTailscaleAddress";
// The unforced refresh; the forced one is a different entry, with " force" at its end.
const std::string kShared = "remoteAccess.refreshSharedAddresses";

// Starts each test with one paired device and all permissions granted, so the attention count is 0
// until a test takes something away.
class ControllerPollTest : public ControllerFixture {
  protected:
    void SetUp() override {
        settings->values["pairedDeviceCount"] = 1;
        permissions->granted = kAll;
        startController();
    }
    // The log of tick T's duties, after running every tick before it.
    Strings tickCalls(std::int64_t t) {
        while (controller->tick() < t - 1) controller->pollLoop()->runTick();
        // Marked after the earlier ticks, so the result holds one tick only: after tick 5, asking
        // for tick 10 runs 6 to 9 unseen and returns the calls of 10. The counter does not go
        // back, so ask for ticks in rising order.
        mark();
        controller->pollLoop()->runTick();
        return calls();
    }
};

TEST_F(ControllerPollTest, EachTickReachesTheControllersDutiesOnTheirPeriods) {
    // A primary session is needed for the "s1.tick" entries.
    auto phone = connectPrimary("Ada");
    struct Case {
        std::int64_t tick;
        Strings calls;
    };
    // Each row adds the duties of a longer period: every 5 ticks the two address refreshes, every
    // 10 the power update, every 20 the permissions. Tick 1800 is a multiple of all three and adds
    // the forced refresh after the plain one. Rows are compared as whole lists, so the order of
    // duties within a tick is checked as well.
    const std::vector<Case> cases{
        {1, {"s1.tick", "cpu.sample"}},
        {5, {"s1.tick", kTailscale, kShared, "cpu.sample"}},
        {10, {"s1.tick", kTailscale, kShared, "keepAwake.update", "cpu.sample"}},
        {20, {"permissions.read", "s1.tick", kTailscale, kShared, "keepAwake.update", "cpu.sample"}},
        {1800,
         {"permissions.read", "s1.tick", kTailscale, kShared, "keepAwake.update",
          "remoteAccess.refreshSharedAddresses force", "cpu.sample"}},
    };
    for (const auto& c : cases) EXPECT_EQ(tickCalls(c.tick), c.calls) << "tick " << c.tick;
}

TEST_F(ControllerPollTest, APowerChangeNotifiesOnlyWhenItDiffers) {
    // Brings the controller past one power update, so the value it holds is the one the fake
    // reported.
    tickCalls(10);
    const bool plugged = controller->isPluggedIn();
    keepAwake->pluggedIn = !plugged;
    // Ticks 11 to 19 run before the mark and their changes are dropped, so the single notice must
    // come from tick 20 itself.
    tickCalls(20);
    EXPECT_EQ(controller->isPluggedIn(), !plugged);
    EXPECT_EQ(std::count(changes.begin(), changes.end(), "isPluggedIn"), 1);
    // Tick 30 updates again, but the value is the same and no notice follows.
    tickCalls(30);
    EXPECT_EQ(std::count(changes.begin(), changes.end(), "isPluggedIn"), 0);
}

TEST_F(ControllerPollTest, APermissionChangeTellsTheClient) {
    struct Case {
        const char* what;
        PermissionSet before, after;
        bool lastRequest;
        Strings calls;
    };
    // Any difference sends a new welcome, a revoked permission included. The stream restarts only
    // when screen recording is newly granted and the phone had asked for a stream: the
    // accessibility row has a request too, but gets just the welcome.
    const std::vector<Case> cases{
        {"unchanged", kAll, kAll, true, {"permissions.read"}},
        {"screen recording granted, a stream asked for",
         {P::accessibility, P::localNetwork},
         kAll,
         true,
         {"permissions.read", "s1.sendWelcome", "s1.handleStream 1920 force"}},
        {"screen recording granted, no stream asked for",
         {P::accessibility, P::localNetwork},
         kAll,
         false,
         {"permissions.read", "s1.sendWelcome"}},
        {"accessibility granted",
         {P::screenRecording},
         {P::screenRecording, P::accessibility},
         true,
         {"permissions.read", "s1.sendWelcome"}},
        {"revoked", kAll, {P::localNetwork}, true, {"permissions.read", "s1.sendWelcome"}},
    };
    auto phone = connectPrimary("Ada");
    for (const auto& c : cases) {
        permissions->granted = c.before;
        // Brings the controller to the row's starting set. It happens before mark(), so its own
        // calls and notices are not counted.
        controller->refreshPermissions();
        // The phone is shared by all rows, so a request left from the row before has to be
        // cleared.
        phone->lastRequest = std::nullopt;
        if (c.lastRequest)
            phone->lastRequest =
                StreamRequest{true, 1920, 1080, 60, false, std::nullopt, std::nullopt, std::nullopt};
        permissions->granted = c.after;
        mark();
        controller->refreshPermissions();
        EXPECT_EQ(calls(), c.calls) << c.what;
        EXPECT_EQ(controller->grantedPermissions(), c.after) << c.what;
        // Comparing with 0 or 1 also catches a notice that is sent twice for one change.
        EXPECT_EQ(std::count(changes.begin(), changes.end(), "grantedPermissions"),
                  c.before == c.after ? 0 : 1)
            << c.what;
    }
}

TEST_F(ControllerPollTest, AskingForAPermissionMarksItUntilItIsGranted) {
    permissions->granted = {P::accessibility, P::localNetwork};
    controller->refreshPermissions();
    mark();
    controller->openPermissionSettings(P::screenRecording);
    controller->openPermissionSettings(P::screenRecording);  // notifies again
    EXPECT_EQ(calls(), (Strings{"permissions.openSettings screenRecording", "permissionGuide.show",
                                "permissions.openSettings screenRecording", "permissionGuide.show"}));
    EXPECT_EQ(std::count(changes.begin(), changes.end(), "askedPermissions"), 2);
    // Asking twice notifies twice, but the permission is in the set once.
    EXPECT_EQ(controller->askedPermissions(), PermissionSet{P::screenRecording});
    EXPECT_EQ(controller->attentionCount(), 1);

    // The request re-reads the set before the guide shows; the grant clears the mark.
    permissions->granted = kAll;
    mark();
    controller->requestPermission(P::screenRecording);
    EXPECT_EQ(calls(),
              (Strings{"permissions.request screenRecording", "permissions.read", "permissionGuide.show"}));
    EXPECT_TRUE(controller->askedPermissions().empty());
    EXPECT_EQ(controller->attentionCount(), 0);
    // With all permissions granted, having no paired device is enough to ask for attention.
    controller->setPairedDeviceCount(0);
    EXPECT_EQ(controller->attentionCount(), 1);
}

}  // namespace
}  // namespace kestrune::testing
