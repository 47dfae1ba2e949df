// The permission texts and links, what asking for each permission does, the granted set as the
// refresh reads it, and the guide's model.
#include "ui/core/permission.hpp"

#include <gtest/gtest.h>

#include "base/manual_executor.hpp"
#include "remote/fake_self_connector.hpp"
#include "remote/local_network_probe.hpp"
#include "ui/core/guide_view_model.hpp"
#include "ui/core/permission_fakes.hpp"
#include "ui/core/permission_guide_model.hpp"

using namespace kestrune;
using namespace kestrune::testing;
using namespace std::chrono_literals;

namespace {

using P = Permission;

TEST(Permission, TextsAndLinksInTheFixedOrder) {
    struct Row {
        P p;
        const char *title, *list, *detail, *symbol, *link;
    };
    const Row rows[] = {
        {P::accessibility, "Accessibility", "Accessibility",
         "Lets your iPhone type, click and scroll on this Mac.", "keyboard",
         "x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility"},
        {P::screenRecording, "Screen Recording", "Screen & System Audio Recording",
         "Shows this Mac's screen on your iPhone.", "rectangle.on.rectangle",
         "x-apple.systempreferences:com.apple.preference.security?Privacy_ScreenCapture"},
        {P::localNetwork, "Local Network", "Local Network",
         "Lets your iPhone find and reach this Mac over Wi-Fi.", "wifi",
         "x-apple.systempreferences:com.apple.preference.security?Privacy_LocalNetwork"},
    };
    ASSERT_EQ(kAllPermissions.size(), std::size(rows));
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        const auto& r = rows[i];
        SCOPED_TRACE(r.title);
        EXPECT_EQ(kAllPermissions[i], r.p);
        EXPECT_EQ(title(r.p), r.title);
        EXPECT_EQ(settingsListName(r.p), r.list);
        EXPECT_EQ(detail(r.p), r.detail);
        EXPECT_EQ(symbolName(r.p), r.symbol);
        EXPECT_EQ(settingsLink(r.p), r.link);
    }
}

TEST(Permission, NextMissingFollowsTheFixedOrder) {
    EXPECT_EQ(nextMissingPermission({}), P::accessibility);
    EXPECT_EQ(nextMissingPermission({P::accessibility}), P::screenRecording);
    EXPECT_EQ(nextMissingPermission({P::accessibility, P::screenRecording}), P::localNetwork);
    EXPECT_EQ(nextMissingPermission({P::screenRecording, P::localNetwork}), P::accessibility);
    EXPECT_EQ(nextMissingPermission({P::accessibility, P::screenRecording, P::localNetwork}), std::nullopt);
}

TEST(PermissionGuideModel, NotifiesOnlyOnAChange) {
    PermissionGuideModel model;
    int notices = 0;
    model.onChange = [&] { ++notices; };
    EXPECT_EQ(model.permission(), P::accessibility);
    model.setPermission(P::accessibility);
    EXPECT_EQ(notices, 0);
    model.setPermission(P::localNetwork);
    model.setPermission(P::localNetwork);
    EXPECT_EQ(notices, 1);
    EXPECT_EQ(model.permission(), P::localNetwork);
}

class PermissionServicesTest : public ::testing::Test {
  protected:
    ManualExecutor executor;
    FakeSelfConnector connector;
    FakePermissionSource source;
    RecordingLauncher launcher;
    std::shared_ptr<LocalNetworkProbe> probe = LocalNetworkProbe::create(executor, connector, [] {
        return std::vector<LocalInterface>{
            {"eth0", "192.168.1.20", "255.255.255.0", InterfaceKind::ethernet}};
    });
    PermissionServices services{source, *probe, launcher};

    void endProbeRun(LocalNetworkProbe::State result) {
        executor.runUntilIdle();
        if (result == LocalNetworkProbe::State::allowed) {
            connector.listeners.back()->onNewConnection();
            executor.runUntilIdle();
        } else {
            executor.advance(3s);
        }
        ASSERT_EQ(probe->state(), result);
    }
};

TEST_F(PermissionServicesTest, RequestOpensThePageOnlyWhereTheFacilityIsMissing) {
    source.accessibility = true;
    request(P::accessibility, services);
    request(P::screenRecording, services);
    EXPECT_EQ(launcher.opened, (std::vector<std::string>{settingsLink(P::screenRecording)}));

    launcher.opened.clear();
    source.accessibility = false;
    source.screen = true;
    request(P::accessibility, services);
    request(P::screenRecording, services);
    EXPECT_EQ(launcher.opened, (std::vector<std::string>{settingsLink(P::accessibility)}));
}

TEST_F(PermissionServicesTest, LocalNetworkRequestForcesAProbeAndAlwaysOpensItsPage) {
    probe->run(false);
    endProbeRun(LocalNetworkProbe::State::allowed);
    executor.advance(1s);  // well inside the throttle: only force starts a run
    request(P::localNetwork, services);
    EXPECT_EQ(connector.listeners.size(), 2u);
    EXPECT_EQ(launcher.opened, (std::vector<std::string>{settingsLink(P::localNetwork)}));
}

TEST_F(PermissionServicesTest, GrantedSetFromCachedAnswersAndTheProbe) {
    // Before any probe has finished its state is unknown, which counts as granted.
    EXPECT_EQ(readGrantedPermissions(services), (PermissionSet{P::localNetwork}));
    EXPECT_EQ(connector.listeners.size(), 1u) << "the refresh starts an unforced probe";
    EXPECT_EQ(source.refreshes, 1);

    endProbeRun(LocalNetworkProbe::State::denied);
    source.accessibility = true;
    EXPECT_EQ(readGrantedPermissions(services), (PermissionSet{P::accessibility}));
    EXPECT_EQ(connector.listeners.size(), 1u) << "throttled: 3 s after the last start";

    executor.advance(2s);
    source.screen = true;
    EXPECT_EQ(readGrantedPermissions(services), (PermissionSet{P::accessibility, P::screenRecording}));
    EXPECT_EQ(connector.listeners.size(), 2u);
    endProbeRun(LocalNetworkProbe::State::allowed);
    EXPECT_EQ(readGrantedPermissions(services),
              (PermissionSet{P::accessibility, P::screenRecording, P::localNetwork}));
}

TEST(GuideViewModel, ByPermissionAndGrantedSet) {
    const auto a = guideViewModel(P::accessibility, {});
    EXPECT_FALSE(a.done);
    EXPECT_EQ(a.title, "Turn on Kestrune Host");
    EXPECT_EQ(a.subtitle, "System Settings \u203a Accessibility");
    EXPECT_EQ(a.steps.size(), 3u);
    EXPECT_EQ(a.hint, "");

    const auto s = guideViewModel(P::screenRecording, {P::accessibility});
    EXPECT_EQ(s.subtitle, "System Settings \u203a Screen & System Audio Recording");
    EXPECT_EQ(s.hint, "If macOS asks to Quit & Reopen, click it. Kestrune Host comes right back.");
    EXPECT_FALSE(s.showsRestart);

    const auto l = guideViewModel(P::localNetwork, {});
    EXPECT_EQ(l.steps, (std::vector<std::string>{"Find Kestrune Host in the list", "Turn on its switch"}));
    EXPECT_TRUE(l.showsRestart);

    // Granted while open: the next missing one, whatever the guide shows, or Done.
    const auto next = guideViewModel(P::screenRecording, {P::screenRecording, P::accessibility});
    EXPECT_TRUE(next.done);
    EXPECT_EQ(next.title, "All set");
    EXPECT_EQ(next.subtitle, "Screen Recording is allowed.");
    EXPECT_EQ(next.next, P::localNetwork);
    EXPECT_EQ(next.doneButton, "Next: Local Network");

    const auto all = guideViewModel(P::localNetwork, {P::accessibility, P::screenRecording, P::localNetwork});
    EXPECT_EQ(all.next, std::nullopt);
    EXPECT_EQ(all.doneButton, "Done");
}

}  // namespace
