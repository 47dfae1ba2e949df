// The loop with the permission refresh and real sessions behind it, wired as the controller wires
// them: what the phone is sent when permissions change, and which session gets the tick's duties.
#include <gtest/gtest.h>

#include "app/loop_host.hpp"
#include "remote/fake_self_connector.hpp"
#include "remote/local_network_probe.hpp"
#include "session/session_fixture.hpp"
#include "ui/core/permission_fakes.hpp"

namespace kestrune::testing {
namespace {

using P = Permission;
// Local network belongs to the full set although grant() cannot set it: it comes from the probe,
// whose unknown state counts as granted.
const PermissionSet kAll{P::accessibility, P::screenRecording, P::localNetwork};

// A permission change travels from the fake source through the tick's refresh into the host's set,
// and from there as a new welcome to whichever session is host->client. The tests change the
// source, run ticks, and read what the phone's connection was sent.
class PollLoopSessionTest : public SessionFixture {
  protected:
    PollLoopSessionTest() {
        host->permissions.onChange = [this] { ++permissionNotices; };
        // The flags come from the host's refreshed set and not from the source, so a welcome shows
        // a change only once a refresh has taken it in. This is in place before the first session
        // is made below.
        services.hostInfo = [this] {
            HostInfo info;
            info.hostID = "host";
            info.name = "Desk";
            info.canControl = host->permissions.granted().contains(P::accessibility);
            info.canCaptureScreen = host->permissions.granted().contains(P::screenRecording);
            return info;
        };
        phone = connect();
    }

    // Changes only what the next read will find. The host's set stays as it is until
    // refreshPermissions() runs, directly or in a tick.
    void grant(bool accessibility, bool screen) {
        source.accessibility = accessibility;
        source.screen = screen;
    }
    // The phone says hello and becomes the client, as the controller's hello rule does.
    void becomeClient(Phone& p) {
        receive(p, hello(false));
        // Nothing else in this fixture sets the client, so a session that only says hello gets no
        // tick duties.
        host->client = p.session;
    }
    void runTicks(int n) {
        for (int i = 0; i < n; ++i) loop->runTick();
    }
    // The welcomes sent from index from, as (canControl, canCaptureScreen).
    std::vector<std::pair<bool, bool>> welcomes(Phone& p, std::size_t from) {
        // Some callers pass connection->sentCount() as from, so this relies on p.messages holding
        // one entry for each message sent. Empty entries are skipped in place and keep their
        // index.
        std::vector<std::pair<bool, bool>> found;
        collect(p);
        for (std::size_t i = from; i < p.messages.size(); ++i) {
            if (p.messages[i] && p.messages[i]->is<control::Welcome>()) {
                const auto& info = p.messages[i]->get<control::Welcome>()->value;
                found.emplace_back(info.canControl, info.canCaptureScreen);
            }
        }
        return found;
    }

    // Members are initialised in the order they are declared: the probe needs the connector, the
    // host needs source, probe and launcher, and the loop needs the host. Moving one up would hand
    // out something not yet constructed.
    FakeSelfConnector connector;
    FakePermissionSource source;
    RecordingLauncher launcher;
    // The probe's runs never finish here: its state stays unknown, which counts as granted.
    std::shared_ptr<LocalNetworkProbe> probe = LocalNetworkProbe::create(main, connector, [] {
        return std::vector<LocalInterface>{
            {"eth0", "192.168.1.20", "255.255.255.0", InterfaceKind::ethernet}};
    });
    std::shared_ptr<LoopHost> host = std::make_shared<LoopHost>(PermissionServices{source, *probe, launcher});
    // The loop does not keep its duties alive, so the host member above is what keeps it ticking.
    std::shared_ptr<PollLoop> loop = PollLoop::create(main, host);
    int permissionNotices = 0;
    Phone phone;
};

// The size and rate match the "start 1920x1080@60" entry that the tests count in the streamer's
// log.
StreamRequest fullScreen() {
    return StreamRequest{true, 1920, 1080, 60, false, std::nullopt, std::nullopt, std::nullopt};
}

TEST_F(PollLoopSessionTest, AnUnchangedSetChangesAndSendsNothing) {
    grant(true, true);
    // There is no client yet, so this first change of the set is sent to nobody.
    host->refreshPermissions();
    ASSERT_EQ(host->permissions.granted(), kAll) << "a probe still unknown counts as granted";
    becomeClient(phone);
    loop->runTick();  // the first host state
    // The baselines are taken after tick 1, because that tick sends the first host state and would
    // otherwise count as a change.
    const std::size_t before = phone.connection->sentCount();
    const int notices = permissionNotices;
    const int reads = source.refreshes;

    // These are ticks 2 to 40, so they include exactly two of the every-twentieth reads.
    runTicks(39);
    EXPECT_EQ(source.refreshes, reads + 2) << "re-read at 20 and 40 only";
    EXPECT_EQ(phone.connection->sentCount(), before);
    EXPECT_EQ(permissionNotices, notices);
}

TEST_F(PollLoopSessionTest, WhatAGrantSendsAndStarts) {
    struct Case {
        const char* name;
        bool accessibility, screen;  // before
        // A grant of screen recording starts a stream only for a phone that has asked for one.
        bool asksForStream;
        bool grantsAccessibility, grantsScreen;
        std::vector<std::pair<bool, bool>> welcomes;
        int starts;  // by the grant
    };
    const Case cases[] = {
        {"screen recording, asked for a stream", true, false, true, true, true, {{true, true}}, 1},
        {"screen recording, no stream asked for", true, false, false, true, true, {{true, true}}, 0},
        {"accessibility only", false, true, true, true, true, {{true, true}}, 0},
        {"both at once", false, false, true, true, true, {{true, true}}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one fixture, so each starts from an empty set with no client and no
        // primary. With the old client still set, the refresh below would go to the previous
        // case's phone.
        host->permissions.apply({});
        host->client.reset();
        primary.reset();
        phone = connect();
        grant(c.accessibility, c.screen);
        // This tick takes in the "before" permissions while there is no client, so no welcome for
        // them is sent.
        loop->runTick();
        becomeClient(phone);
        if (c.asksForStream) receive(phone, control::Stream{fullScreen()});
        // In "accessibility only" the screen was already permitted, so the stream starts here, the
        // count is 1 before the grant, and the grant must add 0. In the first case the count is 0
        // here and the grant adds 1.
        const int startsBefore = streamer->count("start 1920x1080@60");
        EXPECT_EQ(startsBefore, c.asksForStream && c.screen ? 1 : 0) << "started only when permitted";
        const std::size_t before = phone.connection->sentCount();

        grant(c.grantsAccessibility, c.grantsScreen);
        loop->runTick();  // something is missing: every tick re-reads
        // Exactly one welcome is expected, also when two permissions arrive in the same tick.
        EXPECT_EQ(welcomes(phone, before), c.welcomes);
        EXPECT_EQ(streamer->count("start 1920x1080@60") - startsBefore, c.starts);
        EXPECT_EQ(phone.session->isStreaming(), c.asksForStream);
        streamer->log.clear();
        phone.session->close();
    }
}

TEST_F(PollLoopSessionTest, ARevokedPermissionOnlyChangesTheSetAndTheWelcome) {
    grant(true, true);
    host->refreshPermissions();
    becomeClient(phone);
    receive(phone, control::Stream{fullScreen()});
    ASSERT_TRUE(phone.session->isStreaming());
    const std::size_t before = phone.connection->sentCount();

    // Only the source changes here. The host's set was complete at the last refresh, so ticks 1 to
    // 19 do not notice, and the loss shows at tick 20.
    grant(true, false);
    runTicks(19);
    EXPECT_EQ(host->permissions.granted(), kAll) << "all granted: not read again before tick 20";
    loop->runTick();
    EXPECT_EQ(host->permissions.granted(), (PermissionSet{P::accessibility, P::localNetwork}));
    // Covers all 20 ticks: one welcome, still with control but without screen capture.
    EXPECT_EQ(welcomes(phone, before), (std::vector<std::pair<bool, bool>>{{true, false}}));
    EXPECT_EQ(streamer->count("stop"), 0) << "nothing is stopped by the refresh";
    EXPECT_TRUE(phone.session->isStreaming());

    // The set is now incomplete, so ticks 21, 22 and 23 each read the source again.
    const int reads = source.refreshes;
    runTicks(3);
    EXPECT_EQ(source.refreshes, reads + 3) << "one missing: every tick";
}

TEST_F(PollLoopSessionTest, TickDutiesGoOnlyToTheClientAndPrimaryOnesOnlyWhenPrimary) {
    grant(true, true);
    host->refreshPermissions();
    becomeClient(phone);
    // A second session that says hello but is never made host->client. Its sent count must not
    // move while the client gets its duties.
    Phone quick = connect();
    receive(quick, hello(true));
    // Run before the baselines, so the first host state is already out and the session's tick
    // count stands at 1 when the cases begin.
    loop->runTick();
    const std::size_t quickBefore = quick.connection->sentCount();

    struct Case {
        const char* name;
        bool primary;
        std::vector<std::string> sent;  // over two ticks
        std::size_t clipboardReads;
    };
    // The session's appTicks is odd on the first of the two ticks: that one looks at the app list.
    const Case cases[] = {
        {"primary client", true, {"hostState", "appList", "hostState"}, 2},
        {"client that is not primary", false, {"hostState", "hostState"}, 0},
    };
    // Asking for the apps is what makes the session watch the list. The reply is taken by the
    // collect() before the first baseline.
    receive(phone, control::RequestApps{});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        phone.session->isPrimary = c.primary;
        collect(phone);
        const std::size_t before = phone.messages.size();
        clipboard->reads.clear();
        // The volume goes 0.1, 0.2 and then 0.1, 0.2 again in the second case, so it differs from
        // the previous tick's value every time and each tick has a host state to send.
        for (int i = 0; i < 2; ++i) {
            // A change of each kind before each tick.
            audioOutput->change(AudioOutputState{"s", 0.1 * (i + 1), false});
            clipboard->copy();
            // The case name is part of the ID, so the second case adds new apps and not repeats of
            // the first.
            workspace->running.push_back(runningApp("org.example.App" + std::to_string(i) + c.name, "App"));
            workspace->notifyAppsChanged();
            loop->runTick();
        }
        EXPECT_EQ(sent(phone, before), c.sent);
        // The clipboard is read once per tick for a primary client and not at all for another.
        EXPECT_EQ(clipboard->reads.size(), c.clipboardReads);
    }
    EXPECT_EQ(quick.connection->sentCount(), quickBefore) << "a session that is not the client got a duty";
}

TEST_F(PollLoopSessionTest, TheAppListIsComparedOnEverySecondTickOfTheSession) {
    grant(true, true);
    host->refreshPermissions();
    // Three ticks without a client move the loop's count but not the session's, so the test can
    // tell which of the two decides. Session ticks 2, 4 and 6 are then loop ticks 5, 7 and 9.
    runTicks(3);
    becomeClient(phone);  // from tick 4: the session's 2nd, 4th, ... ticks are 5, 7, ...
    receive(phone, control::RequestApps{});
    std::vector<std::int64_t> sentAt;
    for (int i = 0; i < 6; ++i) {
        // The list changes before every tick, so a tick that sends no list did not compare it.
        workspace->running.push_back(runningApp("org.example.App" + std::to_string(i), "App"));
        workspace->notifyAppsChanged();
        collect(phone);
        const std::size_t before = phone.messages.size();
        loop->runTick();
        for (const auto& name : sent(phone, before)) {
            if (name == "appList") sentAt.push_back(loop->tick());
        }
    }
    EXPECT_EQ(sentAt, (std::vector<std::int64_t>{5, 7, 9}));

    // Without watching apps: never.
    primary.reset();
    // This phone never sends RequestApps. Four ticks include two on which a watching session would
    // compare the list.
    Phone other = connect();
    becomeClient(other);
    const std::size_t before = other.connection->sentCount();
    for (int i = 0; i < 4; ++i) {
        workspace->running.push_back(runningApp("org.example.Late" + std::to_string(i), "Late"));
        workspace->notifyAppsChanged();
        loop->runTick();
    }
    for (const auto& name : sent(other, before)) EXPECT_NE(name, "appList");
}

TEST_F(PollLoopSessionTest, AskedPermissionsNotifyEveryTimeAndLeaveWhenGranted) {
    // Takes in the starting state first, so its notice falls before the baseline.
    host->refreshPermissions();
    const int notices = permissionNotices;
    host->permissions.request(P::screenRecording);
    host->permissions.request(P::screenRecording);
    host->permissions.openSettings(P::accessibility);
    EXPECT_EQ(permissionNotices, notices + 3) << "also when already asked for";
    EXPECT_EQ(host->permissions.asked(), (PermissionSet{P::accessibility, P::screenRecording}));
    // The settings link is opened on every request, the repeated one included.
    EXPECT_EQ(launcher.opened,
              (std::vector<std::string>{settingsLink(P::screenRecording), settingsLink(P::screenRecording),
                                        settingsLink(P::accessibility)}));

    // Accessibility is still missing, so the very next tick reads again. Screen recording leaves
    // the asked set, and accessibility stays until it is granted too.
    grant(false, true);
    loop->runTick();
    EXPECT_EQ(host->permissions.asked(), (PermissionSet{P::accessibility}));
    grant(true, true);
    loop->runTick();
    EXPECT_TRUE(host->permissions.asked().empty());
}

TEST_F(PollLoopSessionTest, TheProbeStartsAgainOnlyMoreThanFourSecondsAfterItsLastStart) {
    // Nothing answers the fake probe: each run ends denied after 3 s, so local network stays
    // missing and every tick re-reads. A tick exactly 4 s after a start leaves the probe alone.
    loop->start();
    std::vector<std::int64_t> startedAt;
    for (int i = 0; i < 12; ++i) {
        // A second of virtual time holds one tick, so when the run number rises, loop->tick()
        // names the tick that started the run.
        const auto runs = probe->currentRun();
        main.advance(1s);
        if (probe->currentRun() > runs) startedAt.push_back(loop->tick());
    }
    // The run from tick 1 is denied at 4 s. Tick 5 comes exactly 4 s after the start, which is not
    // enough, so tick 6 starts the next one, and likewise tick 11 after tick 6.
    EXPECT_EQ(startedAt, (std::vector<std::int64_t>{1, 6, 11}));
    EXPECT_FALSE(host->permissions.granted().contains(P::localNetwork));
}

TEST(AttentionCount, OneForAMissingPermissionAndOneForNoPairedPhone) {
    struct Case {
        PermissionSet granted;
        std::int64_t paired;
        int expected;
    };
    // Missing permissions count as one together, however many there are: none granted and no phone
    // gives 1 + 1 = 2, and two missing with one phone gives 1. More than one paired phone changes
    // nothing.
    const Case cases[] = {
        {{}, 0, 2},   {{P::accessibility, P::screenRecording}, 0, 2},
        {kAll, 0, 1}, {{P::localNetwork}, 1, 1},
        {kAll, 1, 0}, {kAll, 3, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.granted.size()) + " granted, " + std::to_string(c.paired) + " paired");
        EXPECT_EQ(attentionCount(c.granted, c.paired), c.expected);
    }
}

}  // namespace
}  // namespace kestrune::testing
