// The controller over fakes: start-up order, the settings read rules, setter side effects, the hello
// rule and the closures sessions keep after the controller is gone.
#include <gtest/gtest.h>

#include "app/controller/controller_fixture.hpp"

namespace kestrune::testing {
namespace {

using Strings = std::vector<std::string>;

TEST_F(ControllerFixture, StartUpRunsItsStepsInOrder) {
    startController();
    EXPECT_EQ(
        log.entries(),
        (Strings{"detectApplicationsFolder", "identity.loadOrCreate", "hostName",
                 "settings.read pairedDeviceCount", "settings.read allowsScreenSharing",
                 "settings.read allowsRemoteAccess", "settings.read keepsAwakeWhenPluggedIn",
                 "settings.read sharesClipboard", "settings.read allowsUnlock", "keepAwake.isEnabled true",
                 "keepAwake.update", "remoteAccess.create", "server.start HOST-1 Desk", "permissions.read",
                 "loginItem.setUpOnce", "server.startPairing 123456 HOST-1 Desk"}));
    // Wired before the listener starts; the poll task and the activation observer exist.
    EXPECT_TRUE(server->onClient && server->onPairingClient && server->onPairingAttemptFailed &&
                server->onPortChange && server->onPairingPortChange && remote->onWelcome && remote->onChange);
    // The observer is checked here because the activation callback and the poll loop both refresh
    // permissions, and a missing observer would show up only as a late refresh.
    EXPECT_TRUE(controller->hasActivationObserver());
    EXPECT_TRUE(controller->isInApplicationsFolder());
    EXPECT_EQ(controller->hostName(), "Desk");
    EXPECT_EQ(controller->identity().hostID, "HOST-1");

    // The poll loop sleeps a second between ticks.
    mark();
    // One millisecond short of the interval must log nothing. A shorter sleep, or a first tick run
    // without waiting, would fail here.
    main.advance(999ms);
    EXPECT_TRUE(calls().empty());
    main.advance(1ms);
    EXPECT_EQ(controller->tick(), 1);
    // With no client connected a tick still reads the permissions and samples the CPU. Once there
    // is a client, its own tick runs between these two.
    EXPECT_EQ(calls(), (Strings{"permissions.read", "cpu.sample"}));
}

TEST_F(ControllerFixture, AFirstLaunchWithEmptySettingsSharesAndOpensPairingWithoutThePanel) {
    // Set before the start, because the controller takes the plugged-in reading during start-up.
    keepAwake->pluggedIn = false;
    startController();
    EXPECT_TRUE(controller->allowsScreenSharing());
    EXPECT_TRUE(controller->keepsAwakeWhenPluggedIn());
    EXPECT_TRUE(controller->sharesClipboard());
    EXPECT_TRUE(controller->allowsUnlock());
    EXPECT_FALSE(controller->allowsRemoteAccess());
    EXPECT_EQ(controller->pairedDeviceCount(), 0);
    EXPECT_FALSE(controller->isPluggedIn());  // the keep-awake reading replaces the initial true
    EXPECT_EQ(log.count("server.startPairing 123456 HOST-1 Desk"), 1);
    EXPECT_EQ(controller->pairingCode(), "123456");
    // 1800 seconds is the 30-minute window. The comparison can be exact because the test's clock
    // has not been advanced since the start.
    EXPECT_EQ(controller->pairingEndsAt(), main.wallNow() + 1800s);
    EXPECT_EQ(log.count("codePanel.show"), 0);
    // Reading stored nothing.
    for (const auto& call : log.entries())
        EXPECT_EQ(call.rfind("settings.write", 0), std::string::npos) << call;
}

// Only a stored JSON boolean counts, and any other type falls back to that setting's default. So 0
// leaves allowsScreenSharing true and 1 leaves allowsRemoteAccess false: neither numbers nor
// strings are converted.
TEST_F(ControllerFixture, EachSettingIsReadByItsOwnRule) {
    using nlohmann::json;
    struct Case {
        std::string key;
        // No value means the key is left out of the store, which is a different case from a stored
        // value of the wrong type.
        std::optional<json> stored;
        bool expected;
    };
    const std::vector<Case> cases = {
        {"allowsScreenSharing", std::nullopt, true},
        {"allowsScreenSharing", false, false},
        {"allowsScreenSharing", "no", true},
        {"allowsScreenSharing", 0, true},
        {"allowsRemoteAccess", std::nullopt, false},
        {"allowsRemoteAccess", true, true},
        {"allowsRemoteAccess", "yes", false},
        {"allowsRemoteAccess", 1, false},
        {"keepsAwakeWhenPluggedIn", std::nullopt, true},
        {"keepsAwakeWhenPluggedIn", false, false},
        {"keepsAwakeWhenPluggedIn", "false", true},
        {"keepsAwakeWhenPluggedIn", 0, true},
        {"sharesClipboard", std::nullopt, true},
        {"sharesClipboard", false, false},
        {"sharesClipboard", "", true},
        {"sharesClipboard", 0, true},
        {"allowsUnlock", std::nullopt, true},
        {"allowsUnlock", false, false},
        {"allowsUnlock", "0", true},
        {"allowsUnlock", 0, true},
    };
    for (const auto& c : cases) {
        // A new store for each case keeps the other keys absent, so one case cannot influence the
        // next.
        FakeSettings store(log);
        if (c.stored) store.values[c.key] = *c.stored;
        const auto read = HostSettings::read(store);
        // The fields are put under their key names so that a case can pick its own. The lookup
        // uses at, which throws on an unknown name, so a misspelt key cannot pass as false.
        const std::map<std::string, bool> values = {{"allowsScreenSharing", read.allowsScreenSharing},
                                                    {"allowsRemoteAccess", read.allowsRemoteAccess},
                                                    {"keepsAwakeWhenPluggedIn", read.keepsAwakeWhenPluggedIn},
                                                    {"sharesClipboard", read.sharesClipboard},
                                                    {"allowsUnlock", read.allowsUnlock}};
        EXPECT_EQ(values.at(c.key), c.expected) << c.key << " = " << (c.stored ? c.stored->dump() : "absent");
    }
    // The count is tested through a whole start-up because it also decides whether the pairing
    // window opens. A count of 3 keeps it shut. The string "3", true, 2.5 and -2 all read as 0 and
    // open it: nothing is parsed, rounded or kept negative.
    struct CountCase {
        std::optional<json> stored;
        std::int64_t expected;
        bool opensWindow;
    };
    for (const auto& c : std::vector<CountCase>{{std::nullopt, 0, true},
                                                {3, 3, false},
                                                {"3", 0, true},
                                                {true, 0, true},
                                                {2.5, 0, true},
                                                {-2, 0, true}}) {
        log.clear();
        // The fixture's store is shared by all rounds, so it is emptied before each start and the
        // absent case really has no key.
        settings->values.clear();
        if (c.stored) settings->values["pairedDeviceCount"] = *c.stored;
        startController();
        EXPECT_EQ(controller->pairedDeviceCount(), c.expected) << (c.stored ? c.stored->dump() : "absent");
        // A pairing code exists exactly when the window was opened, so its presence stands for the
        // window.
        EXPECT_EQ(controller->pairingCode().has_value(), c.opensWindow);
    }
}

// Each setter is called twice with the value it already holds and then once with another. Writing
// and side effects follow every one of the repeated calls, while the change notice comes only when
// the value differs.
TEST_F(ControllerFixture, EveryAssignmentWritesAndRunsItsSideEffects) {
    // The port is set before the start so that the remote-access owner can be asked for it at the
    // end of the test.
    server->port_ = 51870;
    startController();
    // A client has to be connected, or the setters that send a welcome would have nobody to send
    // it to and the effects lists would not match.
    auto phone = connectPrimary("Ada");
    struct Case {
        std::string name;
        // Must assign the value the setting has after a start with an empty store, such as 0
        // devices or remote access off. Any other value would be a real change and leave an entry
        // in changes.
        std::function<void()> assignCurrent;
        // The exact calls in order, with the write first, so a side effect never runs ahead of the
        // stored value.
        Strings effects;
        std::function<void()> assignOther;
        std::string field;
    };
    // Of these setters, only screen sharing and remote access send the client a new welcome. The
    // closures run later, inside the loop, and act on the fixture's current controller.
    const std::vector<Case> cases = {
        {"pairedDeviceCount",
         [&] { controller->setPairedDeviceCount(0); },
         {"settings.write pairedDeviceCount=0"},
         [&] { controller->setPairedDeviceCount(2); },
         "pairedDeviceCount"},
        {"allowsScreenSharing",
         [&] { controller->setAllowsScreenSharing(true); },
         {"settings.write allowsScreenSharing=true", "s1.sendWelcome"},
         [&] { controller->setAllowsScreenSharing(false); },
         "allowsScreenSharing"},
        {"allowsRemoteAccess",
         [&] { controller->setAllowsRemoteAccess(false); },
         {"settings.write allowsRemoteAccess=false", "remoteAccess.apply", "s1.sendWelcome"},
         [&] { controller->setAllowsRemoteAccess(true); },
         "allowsRemoteAccess"},
        {"keepsAwakeWhenPluggedIn",
         [&] { controller->setKeepsAwakeWhenPluggedIn(true); },
         {"settings.write keepsAwakeWhenPluggedIn=true", "keepAwake.isEnabled true", "keepAwake.update"},
         [&] { controller->setKeepsAwakeWhenPluggedIn(false); },
         "keepsAwakeWhenPluggedIn"},
        {"sharesClipboard",
         [&] { controller->setSharesClipboard(true); },
         {"settings.write sharesClipboard=true"},
         [&] { controller->setSharesClipboard(false); },
         "sharesClipboard"},
        {"allowsUnlock",
         [&] { controller->setAllowsUnlock(true); },
         {"settings.write allowsUnlock=true"},
         [&] { controller->setAllowsUnlock(false); },
         "allowsUnlock"},
    };
    for (const auto& c : cases) {
        // The second round shows that a repeated assignment is not skipped. A setter that returned
        // early on an equal value would fail here.
        for (int round = 0; round < 2; ++round) {
            mark();
            c.assignCurrent();
            EXPECT_EQ(calls(), c.effects) << c.name << " assigned its current value";
            EXPECT_TRUE(changes.empty()) << c.name;
        }
        // Marking also empties changes, which the comparison below relies on: the previous case
        // left its own field name there.
        mark();
        c.assignOther();
        // Exactly one entry is expected, so a setter that announced itself twice, or announced
        // another field too, would fail.
        EXPECT_EQ(changes, Strings{c.field}) << c.name;
    }
    // Remote access is applied with the new setting before the welcome; it reads the port afresh.
    mark();
    // The loop already left remote access on, so this call again assigns an equal value and must
    // still apply it.
    controller->setAllowsRemoteAccess(true);
    EXPECT_EQ(calls(),
              (Strings{"settings.write allowsRemoteAccess=true", "remoteAccess.apply", "s1.sendWelcome"}));
    // The owner's functions answer from the controller when they are called, so they give the new
    // setting and not the one from start-up.
    EXPECT_TRUE(remote->owner.allowsRemoteAccess());
    EXPECT_EQ(remote->owner.serverPort(), 51870);
    EXPECT_EQ(remote->owner.hostID(), "HOST-1");
    EXPECT_EQ(remote->owner.hostName(), "Desk");
    // The last case in the loop turned unlocking off, and the store must hold that as a boolean.
    EXPECT_EQ(settings->values.at("allowsUnlock"), false);
    (void)phone;
}

// Changing sharing must restart or stop a running stream, so the session's last request is handled
// again after the welcome. The previous test's client had no last request, and there only the
// write and the welcome were logged.
TEST_F(ControllerFixture, SharingAssignedWithALastRequestReissuesItByForce) {
    startController();
    auto phone = connectPrimary("Ada");
    StreamRequest request;
    request.isEnabled = true;
    // The width reappears in the log as "s1.handleStream 1280 force", which proves that the
    // session's own request was reissued and not a default one.
    request.maxPixelWidth = 1280;
    phone->lastRequest = request;
    // The first two values switch sharing off and on again. The third repeats true, so the forced
    // reissue must also happen when nothing changed.
    for (bool allows : {false, true, true}) {
        mark();
        controller->setAllowsScreenSharing(allows);
        EXPECT_EQ(calls(),
                  (Strings{std::string("settings.write allowsScreenSharing=") + (allows ? "true" : "false"),
                           "s1.sendWelcome", "s1.handleStream 1280 force"}));
    }
    // Off with the screen-recording permission granted still refuses capture in the welcome.
    permissions->granted = {Permission::accessibility, Permission::screenRecording, Permission::localNetwork};
    // The permissions were last read at start-up, so the controller has to read the newly granted
    // set before the host info is checked.
    controller->refreshPermissions();
    controller->setAllowsScreenSharing(false);
    // Capture needs both the permission and the sharing setting. Control does not follow the
    // sharing setting, so it stays true below while capture is refused.
    EXPECT_FALSE(controller->hostInfo().canCaptureScreen);
    EXPECT_TRUE(controller->hostInfo().canControl);
    controller->setAllowsScreenSharing(true);
    EXPECT_TRUE(controller->hostInfo().canCaptureScreen);
}

TEST_F(ControllerFixture, ASecondHelloReplacesTheFirstWhoseCloseLeavesTheNameAlone) {
    startController();
    auto first = connectPrimary("Ada");
    EXPECT_EQ(controller->client(), first);
    EXPECT_EQ(controller->connectedDeviceName(), "Ada");
    // Connecting alone displaces nobody. The first phone remains the client until the second says
    // hello.
    auto second = connect();
    mark();
    second->hello("Bob");
    // The old client is told who replaces it before the new one becomes primary, so there are
    // never two primary sessions.
    EXPECT_EQ(calls(), (Strings{"s1.replace Bob", "s2.setPrimary true"}));
    EXPECT_EQ(controller->client(), second);
    EXPECT_EQ(controller->connectedDeviceName(), "Bob");
    // The displaced phone closes later; it is no longer the client.
    first->closed();
    // A close clears the client and the name only if the closing session is the client. Without
    // that check the late close of the first phone would disconnect the second.
    EXPECT_EQ(controller->client(), second);
    EXPECT_EQ(controller->connectedDeviceName(), "Bob");
    EXPECT_EQ(controller->sessions().size(), 1u);
    // A second hello from the client replaces nobody.
    mark();
    second->hello("Bob");
    // The session is made primary again, but no replace is logged: a session must not be told to
    // give way to itself.
    EXPECT_EQ(calls(), Strings{"s2.setPrimary true"});
    second->closed();
    // Here the closing session is the client, so the client, the name and the last entry in the
    // session list all go.
    EXPECT_EQ(controller->client(), nullptr);
    EXPECT_EQ(controller->connectedDeviceName(), std::nullopt);
    EXPECT_TRUE(controller->sessions().empty());
}

TEST_F(ControllerFixture, AQuickActionOrASessionWithoutHelloChangesNothing) {
    startController();
    auto primary = connectPrimary("Ada");
    auto quick = connect();
    auto silent = connect();
    mark();
    // The second argument marks the hello as a quick action. It neither replaces the client nor
    // becomes primary, and its name is not shown.
    quick->hello("Widget", true);
    EXPECT_TRUE(calls().empty());
    EXPECT_EQ(controller->client(), primary);
    EXPECT_EQ(controller->connectedDeviceName(), "Ada");
    // All open connections count as sessions, including the quick action and the one that never
    // said hello.
    EXPECT_EQ(controller->sessions().size(), 3u);
    silent->closed();
    quick->closed();
    // Neither close touches the client, and the calls are still empty since before the quick
    // action's hello.
    EXPECT_TRUE(calls().empty());
    EXPECT_EQ(controller->client(), primary);
    EXPECT_EQ(controller->connectedDeviceName(), "Ada");
    EXPECT_EQ(controller->sessions().size(), 1u);
}

TEST_F(ControllerFixture, ServiceChangesReachOnlyTheClient) {
    server->port_ = 4000;
    settings->values["allowsRemoteAccess"] = true;
    // A stored paired device keeps start-up from opening a pairing window.
    settings->values["pairedDeviceCount"] = 1;
    startController();
    // No client: nothing is sent.
    mark();
    KeyboardLayoutInfo layout;
    layout.name = "U.S.";
    // The test fires the services' callbacks itself. They are already wired without a client and
    // must cope with there being none.
    services.layoutReader->onChange(layout);
    services.audio->onChange();
    services.apps->onChange();
    EXPECT_TRUE(calls().empty());

    auto phone = connectPrimary("Ada");
    mark();
    services.layoutReader->onChange(layout);
    services.audio->onChange();
    services.apps->onChange();  // not watching apps
    // App changes are sent only to a client that watches them, so the two notices around this line
    // give a single sendApps in the log.
    phone->watches = true;
    services.apps->onChange();
    ActiveApp app;
    app.bundleID = "org.example.Editor";
    // One activation causes three calls in a fixed order: the active app is sent, the followed
    // window is rechecked and the permissions are read again.
    services.appMonitor->onChange(app);  // also the app activation
    server->onPortChange(1);             // the argument is not used
    server->onPairingPortChange();
    server->onPairingPortChange();
    // A pairing port change sends the client nothing. It only raises this revision, once for each
    // of the two notices.
    EXPECT_EQ(controller->pairingRevision(), 2);
    remote->onWelcome();
    EXPECT_EQ(calls(),
              (Strings{"s1.sendKeyboardLayout U.S.", "s1.sendHostStateIfChanged", "s1.sendApps false",
                       "s1.sendActiveApp org.example.Editor", "s1.recheckFollowedWindow", "permissions.read",
                       "remoteAccess.serverPortChanged", "s1.sendWelcome"}));
    // The remote-access values are the driver's, and its changes reach the views.
    remote->state = PortMappingState::working();
    remote->v6 = IPv6Reachability::open("2001:db8::5");
    remote->onChange();
    EXPECT_EQ(controller->remoteAccessState(), PortMappingState::working());
    EXPECT_EQ(controller->ipv6Reachability(), IPv6Reachability::open("2001:db8::5"));
    // Only the last entry is compared, because earlier steps since the mark may have announced
    // changes of their own.
    EXPECT_EQ(changes.back(), "remoteAccess");

    // The poll loop's duties go to the primary client.
    mark();
    main.advance(1s);
    // The client's tick comes after the permissions are read and before the CPU is sampled.
    EXPECT_EQ(calls(), (Strings{"permissions.read", "s1.tick", "cpu.sample"}));
}

TEST_F(ControllerFixture, SessionsKeepPlaceholdersOnceTheControllerIsGone) {
    startController();
    auto phone = connectPrimary("Ada");
    // The reference points into the phone's session, which this test goes on using after the
    // controller is destroyed. The closures must therefore check that the controller still exists
    // each time they are called.
    const HostServices& s = phone->services;
    EXPECT_EQ(s.hostInfo().hostID, "HOST-1");
    EXPECT_TRUE(s.allowsScreenSharing() && s.sharesClipboard() && s.allowsUnlock());
    status->batteryState = BatteryState{0.8, true};
    status->frontmost = "Editor";
    // Taken while the controller lives, to show that the placeholders further down replace real
    // values.
    auto live = s.status();
    EXPECT_EQ(live.battery, 0.8);
    EXPECT_EQ(live.cpu, 0.25);
    EXPECT_EQ(live.frontmostApp, "Editor");

    controller.reset();
    mark();
    const HostInfo info = s.hostInfo();
    EXPECT_EQ(info.hostID, "");
    EXPECT_EQ(info.name, "");
    EXPECT_EQ(info.protocolVersion, 0);
    EXPECT_FALSE(info.canControl);
    EXPECT_FALSE(info.canCaptureScreen);
    // The model is still filled in, so the placeholder is more than an empty HostInfo.
    EXPECT_EQ(info.model.name, "ThinkPad");
    EXPECT_TRUE(info.addresses.empty());
    EXPECT_FALSE(info.remoteAccess.has_value());
    const MacStatus placeholder = s.status();
    EXPECT_EQ(placeholder.battery, std::nullopt);
    EXPECT_EQ(placeholder.cpu, 0);
    EXPECT_EQ(placeholder.memory, 0);
    EXPECT_EQ(placeholder.frontmostApp, std::nullopt);
    EXPECT_EQ(placeholder.nowPlaying, std::nullopt);
    // The placeholder status carries the current time from the test's clock, not a zero date.
    EXPECT_EQ(placeholder.date, Date::fromWallClock(main.wallNow()));
    // Every answer turns to no, although the three settings were true before the reset. A session
    // left over must not go on sharing, unlocking or controlling.
    EXPECT_FALSE(s.allowsScreenSharing() || s.sharesClipboard() || s.allowsUnlock() || s.canControl());
    // Must be ignored without a write or a call to the driver. The empty log at the end of the
    // test covers this line too.
    s.setRemoteAccess(true);
    // Callbacks into a gone controller do nothing; the poll task ends.
    services.audio->onChange();
    phone->hello("Bob");
    // Five seconds would hold several ticks if the poll task were still running, and each would
    // log a permissions read.
    main.advance(5s);
    EXPECT_TRUE(calls().empty());
}

TEST_F(ControllerFixture, TheHostInfoCarriesTheRemoteAccessDriversAddressesAndStatusUntilReleased) {
    startController();
    // One address of each kind, compared below as a list, so the driver's order has to be kept as
    // well.
    remote->addresses = {{"192.168.1.20", 51870, HostAddress::Kind::lan},
                         {"203.0.113.7", 51870, HostAddress::Kind::internet}};
    remote->info.isOn = true;
    remote->info.status = RemoteAccessInfo::Status::ready;
    const HostInfo info = controller->hostInfo();
    EXPECT_EQ(info.addresses, remote->addresses);
    EXPECT_EQ(info.remoteAccess, remote->info);

    // The clean-up waits for the routers.
    bool released = false;
    // Termination starts at once, but the callback is held back until the driver reports that it
    // has finished. A caller that quits the program must wait for the callback and not for this
    // call to return.
    controller->releaseRemoteAccess([&] { released = true; });
    EXPECT_EQ(log.count("remoteAccess.terminate"), 1);
    EXPECT_FALSE(released);
    remote->released();
    EXPECT_TRUE(released);
}

}  // namespace
}  // namespace kestrune::testing
