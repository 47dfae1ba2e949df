// The gates of ClientSession::handle against every kind of session, and the conditions of unlock and
// remote access.
#include <gtest/gtest.h>

#include "session/session_fixture.hpp"

namespace kestrune {
namespace {

using namespace std::chrono_literals;
using namespace kestrune::testing;

class DispatchTest : public SessionFixture {
  protected:
    enum class Kind { beforeHello, quick, primary, replaced };

    // Everything a message can change, shared or of the phone under test.
    struct Effects {
        std::size_t posted, scrolls, streamer, sent, clipboard, desktop, audio, apps, remote;
        TimePoint activity;
        bool unlocking;
        bool operator==(const Effects&) const = default;
    };
    Effects effects(Phone& p) {
        return {poster->log.size(),
                poster->scrolls.size(),
                streamer->log.size(),
                p.connection->sentCount(),
                clipboard->written.size(),
                desktop->log.size(),
                audioOutput->log.size(),
                workspace->calls.size(),
                remoteAccess.size(),
                services.injector->lastActivity(),
                services.screenLock->isUnlocking()};
    }

    Phone session(Kind kind) {
        main.advance(2s);  // what earlier cases started has settled
        if (kind == Kind::replaced) {
            Phone old = connect();
            receive(old, hello(false));
            Phone next = connect();
            receive(next, hello(false, "Grace's phone"));
            extra.push_back(std::move(next));
            return old;
        }
        Phone p = connect();
        if (kind != Kind::beforeHello) receive(p, hello(kind == Kind::quick));
        return p;
    }
};

std::vector<ControlMessage> phoneMessages() {
    std::vector<ControlMessage> m;
    m.push_back(control::Key{{0, true}});
    m.push_back(control::KeyCombo{{49, ModifierSet{8}}});
    m.push_back(control::PointerMove{5, 5});
    m.push_back(control::PointerTap{0.5, 0.5});
    m.push_back(control::PointerMoveTo{0.25, 0.25});
    m.push_back(control::MouseButton{MouseButton::left, true});
    m.push_back(control::Click{MouseButton::right});
    m.push_back(control::Scroll{{0, 40, ScrollPhase::changed}});
    m.push_back(control::TypeText{"hi"});
    m.push_back(control::KeysHeld{});
    m.push_back(control::System{SystemAction{SystemActionKind::spotlight, std::nullopt}});
    m.push_back(control::SetVolume{0.5});
    StreamRequest request;
    request.isEnabled = true;
    request.maxPixelWidth = 1280;
    request.maxPixelHeight = 720;
    request.framesPerSecond = 30;
    m.push_back(control::Stream{request});
    m.push_back(control::RequestKeyframe{});
    m.push_back(control::RequestStatus{});
    m.push_back(control::Clipboard{"copied"});
    m.push_back(control::RequestApps{});
    m.push_back(control::RequestAppIcons{{"org.example.Editor"}});
    m.push_back(control::AppAction{"org.example.Editor", AppAction::open});
    m.push_back(control::Unlock{SecureString("hunter2")});
    m.push_back(control::SetRemoteAccess{true});
    m.push_back(control::PairingNonce{bytesOf("nonce")});
    return m;
}

// Which kinds of session a message acts in: before hello nothing does; input, stream, app actions,
// unlock and remote access only on the primary; the rest on every session that said hello.
TEST_F(DispatchTest, EveryPhoneMessageAgainstEveryKindOfSession) {
    const std::set<std::string> primaryOnly = {
        "key",    "keyCombo", "pointerMove", "pointerTap", "pointerMoveTo", "mouseButton", "click",
        "scroll", "typeText", "keysHeld",    "stream",     "appAction",     "unlock",      "setRemoteAccess"};
    const std::set<std::string> none = {"pairingNonce"};
    for (auto& message : phoneMessages()) {
        const std::string name(message.caseName());
        for (Kind kind : {Kind::beforeHello, Kind::quick, Kind::primary, Kind::replaced}) {
            SCOPED_TRACE(name + " in session kind " + std::to_string(int(kind)));
            sessionLock->locked = true;
            Phone p = session(kind);
            main.advance(0ms);
            const Effects before = effects(p);
            main.advance(1ms);  // a passed input must show a new activity time
            receive(p, message);
            main.advance(500ms);
            const bool acted = effects(p) != before;
            const bool expected =
                !none.contains(name) &&
                (kind == Kind::primary || (kind != Kind::beforeHello && !primaryOnly.contains(name)));
            EXPECT_EQ(acted, expected);
            extra.push_back(std::move(p));
        }
    }
}

TEST_F(DispatchTest, PassedInputSetsActivityBeforeItIsHandled) {
    receive(first, hello(false));
    main.advance(3s);
    receive(first, control::KeysHeld{});
    EXPECT_EQ(services.injector->lastActivity(), main.now());
    EXPECT_TRUE(poster->log.empty()) << "keysHeld posted something";
    // Open messages leave it alone.
    main.advance(1s);
    receive(first, control::RequestStatus{});
    EXPECT_EQ(services.injector->lastActivity(), main.now() - 1s);
}

TEST_F(DispatchTest, SystemActionFromAQuickSessionIsFollowedByItsFirstHostState) {
    Phone quick = connect();
    receive(quick, hello(true));
    receive(quick, control::System{SystemAction{SystemActionKind::spotlight, std::nullopt}});
    EXPECT_EQ(desktop->log.size(), 1u) << "the overview key";
    main.advance(149ms);
    EXPECT_EQ(sent(quick), (std::vector<std::string>{"welcome"}));
    main.advance(1ms);
    EXPECT_EQ(sent(quick), (std::vector<std::string>{"welcome", "hostState"}));
    extra.push_back(std::move(quick));
}

// Unlock needs all four, and the password goes only to the lock screen's typing.
TEST_F(DispatchTest, UnlockOnlyFromThePrimaryOnTheLocalNetworkOfALockedScreenThatAllowsIt) {
    struct Case {
        const char* name;
        bool primary;
        bool allowed;
        bool locked;
        Endpoint remote;
        Endpoint local;
        bool unlocks;
    };
    const Endpoint lan{"192.168.1.20", 50123}, wlan{"192.168.1.5", 4000};
    const Case cases[] = {
        {"all hold", true, true, true, lan, wlan, true},
        {"quick action", false, true, true, lan, wlan, false},
        {"not allowed", true, false, true, lan, wlan, false},
        {"not locked", true, true, false, lan, wlan, false},
        // A WireGuard peer has a private address, but the connection runs over wg0.
        {"over a VPN", true, true, true, {"10.6.0.9", 50123}, {"10.6.0.2", 4000}, false},
        {"a public peer on the LAN", true, true, true, {"203.0.113.9", 50123}, wlan, false},
        {"no local address", true, true, true, lan, {"192.168.9.9", 4000}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        main.advance(10s);  // earlier sequences end
        allowsUnlock = c.allowed;
        sessionLock->locked = c.locked;
        Phone p = connect(c.remote, c.local);
        receive(p, hello(!c.primary));
        ASSERT_FALSE(services.screenLock->isUnlocking());
        const int lockReads = sessionLock->reads, netReads = net->interfaceReads;
        receive(p, control::Unlock{SecureString("hunter2")});
        // In order: the lock is read only for the primary that may unlock, the network only then.
        EXPECT_EQ(sessionLock->reads > lockReads, c.primary && c.allowed);
        EXPECT_EQ(net->interfaceReads > netReads, c.primary && c.allowed && c.locked);
        main.advance(0ms);
        EXPECT_EQ(services.screenLock->isUnlocking(), c.unlocks);
        extra.push_back(std::move(p));
    }
}

TEST_F(DispatchTest, RemoteAccessOnlyFromThePrimaryOnTheLocalNetwork) {
    Phone quick = connect();
    receive(quick, hello(true));
    receive(quick, control::SetRemoteAccess{true});
    EXPECT_TRUE(remoteAccess.empty()) << "a quick action changed remote access";

    Phone vpn = connect({"10.6.0.9", 50123}, {"10.6.0.2", 4000});
    receive(vpn, hello(false));
    receive(vpn, control::SetRemoteAccess{true});
    EXPECT_TRUE(remoteAccess.empty()) << "a phone over a tunnel changed remote access";

    receive(first, hello(false));
    receive(first, control::SetRemoteAccess{false});
    EXPECT_EQ(remoteAccess, std::vector<bool>{false});
    extra.push_back(std::move(quick));
    extra.push_back(std::move(vpn));
}

TEST_F(DispatchTest, MediaFramesFromThePhoneAreIgnored) {
    receive(first, hello(false));
    const std::size_t before = first.connection->sentCount();
    const auto key = *ControlMessage(control::Key{{0, true}}).encode();
    for (auto kind : {WireKind::videoFrame, WireKind::videoFormat, WireKind::audioPacket})
        ASSERT_TRUE(first.connection->receiveFrame(std::uint32_t(kind), key));
    main.advance(1s);
    EXPECT_TRUE(poster->log.empty());
    EXPECT_EQ(first.connection->sentCount(), before);
    EXPECT_FALSE(first.session->isClosed());
}

}  // namespace
}  // namespace kestrune
