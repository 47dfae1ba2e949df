/*
 * Drives a PairingWindow through fake hooks and a hand-moved clock. Hooks that act on the outside
 * append a line to one shared log, so the tests can compare the order of side effects as well as
 * the resulting state. Codes come from a counter, which makes each renewal predictable, and time
 * passes only when a test advances the executor. The cases cover opening, expiry, wrong codes,
 * forgetting devices with a failing store, and the invite built from the current port and
 * addresses.
 */
#include "pairing/pairing_window.hpp"

#include <gtest/gtest.h>

#include <set>

#include "base/manual_executor.hpp"

using namespace kestrune;
using namespace std::chrono_literals;

namespace {

const std::string kHostID = "0A1B2C3D-1111-4222-8333-444455556666";

class PairingWindowTest : public ::testing::Test {
  protected:
    // Expiry and save retries run on this executor, so they fire only inside advance().
    ManualExecutor executor;
    std::vector<std::string> calls;
    HostIdentity identity{kHostID, SecureBytes(32, 0x11)};
    std::vector<HostIdentity> saved;
    bool saveWorks = true;
    int pairedCount = 3;
    std::optional<std::uint16_t> port;
    std::vector<LocalInterface> interfaces;
    std::optional<std::string> tailscale;
    int nextCode = 0;
    std::shared_ptr<PairingWindow> window;

    void SetUp() override {
        PairingWindow::Hooks h;
        h.startPairing = [this](const std::string& code) { calls.push_back("startPairing " + code); };
        h.stopPairing = [this] { calls.push_back("stopPairing"); };
        h.pairingPort = [this] { return port; };
        h.showCodePanel = [this] { calls.push_back("showCodePanel"); };
        h.hideCodePanel = [this] { calls.push_back("hideCodePanel"); };
        h.closePairingPeers = [this] { calls.push_back("closePairingPeers"); };
        h.identity = [this] { return identity; };
        h.hostName = [] { return std::string("Office Mac"); };
        h.interfaces = [this] { return interfaces; };
        h.tailscaleAddress = [this] { return tailscale; };
        h.closeSessions = [this] { calls.push_back("closeSessions"); };
        // A failed save is logged but not added to saved, so saved holds just what reached the
        // store.
        h.saveIdentity = [this](const HostIdentity& i) {
            calls.push_back(saveWorks ? "save" : "save failed");
            if (saveWorks) saved.push_back(i);
            return saveWorks;
        };
        // Writing back to the fixture matters: the identity hook then returns the new secret, as
        // the real owner would.
        h.setIdentity = [this](const HostIdentity& i) {
            calls.push_back("setIdentity");
            identity = i;
        };
        h.setPairedDeviceCount = [this](int n) {
            calls.push_back("count " + std::to_string(n));
            pairedCount = n;
        };
        h.restartServer = [this](const HostIdentity&) { calls.push_back("restartServer"); };
        h.makeCode = [this] {
            char text[8];
            // Gives 111111, 222222 and so on; the tenth code would be 000000, which keeps its
            // leading zeros through %06d.
            std::snprintf(text, sizeof text, "%06d", 111111 * (++nextCode % 10));
            return std::string(text);
        };
        window = PairingWindow::create(executor, std::move(h));
    }

    // Counts from the clock at the moment of the call, so call it before advancing further.
    WallClock::time_point endIn(std::chrono::seconds s) const { return executor.wallNow() + s; }
};

TEST_F(PairingWindowTest, OpeningAgainReplacesCodeEndAndExpiry) {
    window->openPairingWindow(1800s, false, true, false);
    EXPECT_EQ(window->pairingCode(), "111111");
    EXPECT_EQ(window->pairingEndsAt(), endIn(1800s));
    executor.advance(100s);
    window->openPairingWindow(300s, false, true, true);
    EXPECT_EQ(window->pairingCode(), "222222");
    EXPECT_EQ(window->pairingEndsAt(), endIn(300s));
    // The second open starts pairing with the new code but does not show the panel again or stop
    // pairing in between.
    EXPECT_EQ(calls,
              (std::vector<std::string>{"startPairing 111111", "showCodePanel", "startPairing 222222"}));

    executor.advance(299s);
    EXPECT_TRUE(window->isOpen());
    executor.advance(1s);
    EXPECT_FALSE(window->isOpen());
    EXPECT_EQ(window->pairingEndsAt(), std::nullopt);

    // The 1800 s task of the first window wakes later and must not close a newer window.
    window->openPairingWindow(0s, true, true, false);
    // Moves the clock from 400 s to 2200 s, past the first window's end at 1800 s.
    executor.advance(1800s);
    EXPECT_EQ(window->pairingCode(), "333333");
    EXPECT_EQ(window->pairingEndsAt(), std::nullopt);
}

TEST_F(PairingWindowTest, ClosingRunsItsStepsInOrderAndTwiceIsHarmless) {
    window->openPairingWindow(300s, false, true, false);
    calls.clear();
    window->closePairing();
    EXPECT_EQ(calls, (std::vector<std::string>{"hideCodePanel", "stopPairing", "closePairingPeers"}));
    EXPECT_EQ(window->pairingCode(), std::nullopt);
    window->closePairing();
    EXPECT_FALSE(window->isOpen());
    // Closing early also removes the 300 s expiry timer.
    EXPECT_EQ(executor.pendingTimers(), 0u);
}

// The time left on the old code and the time expected on its replacement, the larger of left and
// 30 s: 100 stays 100, 10 becomes 30.
struct RenewalCase {
    std::chrono::seconds left;
    std::chrono::seconds renewed;
};

class PairingWindowRenewal : public PairingWindowTest, public ::testing::WithParamInterface<RenewalCase> {};

TEST_P(PairingWindowRenewal, TheFourthWrongCodeKeepsTheRemainingTimeButAtLeast30s) {
    window->openPairingWindow(300s, false, true, false);
    // No time passes during these three failures, so the full 300 s remain; with left = 10 s the
    // clock then moves 290 s.
    for (int i = 0; i < 3; ++i) window->pairingAttemptFailed();
    executor.advance(300s - GetParam().left);
    // Read after the first three failures, since a failure replaces the code.
    const auto before = window->pairingCode();
    window->pairingAttemptFailed();
    EXPECT_EQ(window->failedPairingAttempts(), 4);
    ASSERT_TRUE(window->isOpen());
    EXPECT_NE(window->pairingCode(), before);
    EXPECT_EQ(calls.back(), "startPairing " + *window->pairingCode());
    EXPECT_EQ(window->pairingEndsAt(), endIn(GetParam().renewed));
    // With 10 s left and 30 s renewed this checks 29 s in, so the old end at 10 s must no longer
    // close the window.
    executor.advance(GetParam().renewed - 1s);
    EXPECT_TRUE(window->isOpen());
    executor.advance(1s);
    EXPECT_FALSE(window->isOpen());
}

INSTANTIATE_TEST_SUITE_P(Left, PairingWindowRenewal,
                         ::testing::Values(RenewalCase{100s, 100s}, RenewalCase{10s, 30s},
                                           RenewalCase{1s, 30s}));

TEST_F(PairingWindowTest, TheFifthWrongCodeClosesAndCountsSurviveUntilAReset) {
    window->openPairingWindow(300s, false, true, false);
    for (int i = 0; i < 4; ++i) window->pairingAttemptFailed();
    ASSERT_TRUE(window->isOpen());
    calls.clear();
    // The fifth failure closes the window with the same steps, in the same order, as
    // closePairing().
    window->pairingAttemptFailed();
    EXPECT_FALSE(window->isOpen());
    EXPECT_EQ(window->failedPairingAttempts(), 5);
    EXPECT_EQ(calls, (std::vector<std::string>{"hideCodePanel", "stopPairing", "closePairingPeers"}));

    // A late handshake with no window open changes nothing.
    calls.clear();
    window->pairingAttemptFailed();
    EXPECT_EQ(window->failedPairingAttempts(), 5);
    EXPECT_TRUE(calls.empty());

    // The third argument decides about the failure count: false keeps the 5, true sets it back to
    // 0.
    window->openPairingWindow(300s, false, false, false);
    EXPECT_EQ(window->failedPairingAttempts(), 5);
    window->openPairingWindow(300s, false, true, false);
    EXPECT_EQ(window->failedPairingAttempts(), 0);
}

TEST_F(PairingWindowTest, AnUntilClosedWindowStaysUntilClosedAfterAWrongCode) {
    // With the until-closed flag set, the length of 0 s is not an end time and no timer is
    // started.
    window->openPairingWindow(0s, true, true, false);
    EXPECT_EQ(executor.pendingTimers(), 0u);
    window->pairingAttemptFailed();
    EXPECT_EQ(window->pairingCode(), "222222");
    EXPECT_EQ(window->pairingEndsAt(), std::nullopt);
    EXPECT_EQ(executor.pendingTimers(), 0u);
}

TEST_F(PairingWindowTest, AFailureCallbackThatDropsTheLastOwnerDoesNoHarm) {
    // The controller may let go of the window from inside the listener's callback chain.
    PairingWindow::Hooks h;
    std::shared_ptr<PairingWindow> owner;
    // This is the one hook set, so the window must also cope with the others being empty. It runs
    // while the fifth pairingAttemptFailed() is still on the stack and drops the last shared_ptr,
    // so the window has to keep itself alive until that call returns.
    h.closePairingPeers = [&] { owner.reset(); };
    owner = PairingWindow::create(executor, std::move(h));
    std::weak_ptr<PairingWindow> weak = owner;
    owner->openPairingWindow(300s, false, true, false);
    for (int i = 0; i < 5 && owner; ++i) owner->pairingAttemptFailed();
    EXPECT_TRUE(weak.expired());
    // Passes the old end time, so a timer left behind would fire after the window is gone.
    executor.advance(300s);
}

TEST_F(PairingWindowTest, RandomCodesAreSixDigits) {
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        const auto code = randomPairingCode();
        ASSERT_EQ(code.size(), 6u);
        EXPECT_EQ(code.find_first_not_of("0123456789"), std::string::npos) << code;
        seen.insert(code);
    }
    // Among 200 draws from a million codes about 0.02 equal pairs are expected, so this limit
    // tolerates a chance repeat but fails a generator with few values.
    EXPECT_GT(seen.size(), 190u);
}

TEST_F(PairingWindowTest, ForgetAllReplacesTheSecretKeepsTheIDAndOpensUntilClosed) {
    window->openPairingWindow(300s, false, true, false);
    // One failure beforehand makes the later count of 0 prove a reset.
    window->pairingAttemptFailed();
    calls.clear();
    const SecureBytes oldSecret = identity.secret;
    window->forgetAllDevices();
    // Old sessions end first, the new identity is saved before it is set, and the server restarts
    // before pairing opens with a new code.
    EXPECT_EQ(calls, (std::vector<std::string>{"closeSessions", "save", "setIdentity", "count 0",
                                               "restartServer", "startPairing " + *window->pairingCode()}));
    EXPECT_EQ(identity.hostID, kHostID);
    EXPECT_NE(identity.secret, oldSecret);
    EXPECT_EQ(identity.secret.size(), 32u);
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0], identity);
    EXPECT_EQ(pairedCount, 0);
    EXPECT_TRUE(window->isOpen());
    EXPECT_EQ(window->pairingEndsAt(), std::nullopt);
    EXPECT_EQ(window->failedPairingAttempts(), 0);
    EXPECT_FALSE(window->identitySaveFailing());
}

TEST_F(PairingWindowTest, AForgetAllWhoseSaveFailsIsReportedAndRetriedUntilStored) {
    int changes = 0;
    window->onChange = [&] { ++changes; };
    saveWorks = false;
    window->forgetAllDevices();
    // The new secret is in use although it is not stored yet, and the user can be told.
    EXPECT_TRUE(window->identitySaveFailing());
    EXPECT_GT(changes, 0);
    // The first retry fails as well, which with the original attempt makes the two "save failed"
    // entries counted below.
    executor.advance(PairingWindow::kSaveRetryInterval);
    EXPECT_TRUE(window->identitySaveFailing());
    saveWorks = true;
    executor.advance(PairingWindow::kSaveRetryInterval);
    EXPECT_FALSE(window->identitySaveFailing());
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0], identity);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "save failed"), 2);
    // Once a save succeeds the retries must stop, so ten more intervals add nothing.
    executor.advance(10 * PairingWindow::kSaveRetryInterval);
    EXPECT_EQ(saved.size(), 1u);
}

TEST_F(PairingWindowTest, ASecondForgetAllReplacesTheRetriedSecret) {
    saveWorks = false;
    window->forgetAllDevices();
    saveWorks = true;
    window->forgetAllDevices();
    EXPECT_FALSE(window->identitySaveFailing());
    // A retry left from the first call would run here and store again, perhaps with the older
    // secret.
    executor.advance(3 * PairingWindow::kSaveRetryInterval);
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0], identity);
}

TEST_F(PairingWindowTest, TheInviteFollowsCodeAndPortAndFiltersItsHosts) {
    EXPECT_EQ(window->pairingInvite(), std::nullopt);
    // tun0 and ppp0 fall out by kind and the first wlan0 address by its range; the other wlan0
    // address stays, so filtering is per address, not per interface name.
    interfaces = {{"eth0", "192.168.1.20", "255.255.255.0", InterfaceKind::ethernet},
                  {"tun0", "10.8.0.2", "255.255.255.0", InterfaceKind::tun},
                  {"ppp0", "10.64.1.1", "255.255.255.255", InterfaceKind::ppp},
                  {"wlan0", "100.101.102.103", "255.192.0.0", InterfaceKind::wifi},
                  {"wlan0", "10.0.0.5", "255.0.0.0", InterfaceKind::wifi}};
    tailscale = "100.100.1.2";
    window->openPairingWindow(300s, false, true, false);
    auto invite = window->pairingInvite();
    ASSERT_TRUE(invite);
    EXPECT_EQ(invite->port, std::nullopt);
    EXPECT_EQ(invite->url(), "quorvale://pair?id=" + kHostID +
                                 "&n=Office%20Mac&c=111111&h=192.168.1.20,10.0.0.5,100.100.1.2");

    int revisions = window->pairingRevision();
    // The hook returns the new port before the window is told; the notification must then raise
    // the revision by exactly one.
    port = 50123;
    window->pairingPortChanged();
    EXPECT_EQ(window->pairingRevision(), revisions + 1);
    invite = window->pairingInvite();
    ASSERT_TRUE(invite);
    EXPECT_EQ(invite->port, 50123);
    EXPECT_EQ(invite->hosts, (std::vector<std::string>{"192.168.1.20", "10.0.0.5", "100.100.1.2"}));
    EXPECT_EQ(invite->hostID, kHostID);
    EXPECT_EQ(invite->name, "Office Mac");

    window->closePairing();
    EXPECT_EQ(window->pairingInvite(), std::nullopt);
}

}  // namespace
