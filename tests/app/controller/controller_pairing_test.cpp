// Pairing through the controller: the window keyed on the listener, a phone paired over a fake
// connection counting in the settings, wrong codes, and forget-all.
#include <gtest/gtest.h>

#include "app/controller/controller_fixture.hpp"
#include "pairing/pairing_test_phone.hpp"

namespace kestrune::testing {
namespace {

using Strings = std::vector<std::string>;

class ControllerPairingTest : public ControllerFixture {
  protected:
    using Phone = PairingTestPhone;
    // Connects a phone whose other end goes to the controller through the server's pairing
    // callback. Call it after startController(), which is when that callback is in place.
    Phone pairingPhone() {
        return Phone::connect(
            main, [this](std::shared_ptr<PeerConnection> peer) { server->onPairingClient(peer); });
    }
};

TEST_F(ControllerPairingTest, APhoneAllowedByTheUserCountsAsPairedAndClosesTheWindow) {
    startController();
    Phone phone = pairingPhone();
    phone.hello();
    ASSERT_TRUE(phone.next());  // the commitment
    phone.sendNonce();
    ASSERT_TRUE(phone.next());  // the reveal
    ASSERT_TRUE(controller->pendingPairing());
    EXPECT_EQ(controller->pendingPairing()->deviceName, "Ada's phone");
    EXPECT_EQ(log.count("confirmation.show Ada's phone " + controller->pendingPairing()->code), 1);
    EXPECT_NE(std::find(changes.begin(), changes.end(), "pendingPairing"), changes.end());

    // Drops the earlier field changes; the log.count() checks below still look at the whole test.
    mark();
    confirmation->answer(true);  // the user's Allow
    FakeConnection::Sent sent;
    auto grant = phone.next(&sent);
    ASSERT_TRUE(grant && grant->is<control::PairingGrant>());
    // The fake connection holds the grant with its completion not yet run, so to the controller
    // the send is still under way. Counting at Allow would include a phone that never received its
    // grant.
    EXPECT_EQ(controller->pairedDeviceCount(), 0) << "counted once the grant is out";
    // No error means the send succeeded. What follows from it is posted to the executor, so the
    // queue has to run before the count is checked.
    sent.completion(std::nullopt);
    main.runUntilIdle();
    EXPECT_EQ(controller->pairedDeviceCount(), 1);
    EXPECT_EQ(settings->values["pairedDeviceCount"], 1);
    EXPECT_FALSE(controller->pairingCode());
    EXPECT_EQ(log.count("server.stopPairing"), 1);
    // No permission is granted here, yet the missing ones together add one, not one each.
    EXPECT_EQ(controller->attentionCount(), 1);  // only the permissions now
}

TEST_F(ControllerPairingTest, WrongCodesRenewTheCodeAndTheFifthClosesTheWindow) {
    startController();
    controller->openPairingWindow({std::chrono::seconds(600), false, true, true});
    EXPECT_EQ(log.count("codePanel.show"), 1);
    // Opening the window has already logged calls of its own; from here calls() holds only what
    // the wrong codes cause.
    mark();
    // With a limit of five the loop runs for i = 1 to 4, one failure short of closing the window.
    // The two test codes take turns, so each renewal brings a code different from the last.
    for (int i = 1; i < PairingWindow::kMaxFailedAttempts; ++i) server->onPairingAttemptFailed();
    EXPECT_EQ(controller->pairingWindow().failedPairingAttempts(), 4);
    // Each wrong code renews the code; the listener is keyed by the new one.
    EXPECT_EQ(calls(),
              (Strings{"server.startPairing 123456 HOST-1 Desk", "server.startPairing 654321 HOST-1 Desk",
                       "server.startPairing 123456 HOST-1 Desk", "server.startPairing 654321 HOST-1 Desk"}));
    EXPECT_TRUE(controller->pairingCode());
    server->onPairingAttemptFailed();
    EXPECT_FALSE(controller->pairingCode());
    // Counted over the whole test, so this also shows that the four renewals rekeyed the listener
    // without stopping it.
    EXPECT_EQ(log.count("server.stopPairing"), 1);
    EXPECT_EQ(log.count("codePanel.close"), 1);
}

TEST_F(ControllerPairingTest, TheInviteNamesTheHostTheCodeAndThePairingPort) {
    startController();
    const auto invite = controller->pairingInvite();
    ASSERT_TRUE(invite);
    EXPECT_EQ(invite->hostID, "HOST-1");
    EXPECT_EQ(invite->name, "Desk");
    EXPECT_EQ(invite->code, "123456");
    // The port that FakeServer reports once pairing has started.
    EXPECT_EQ(invite->port, 5000);
    const auto revision = controller->pairingRevision();
    // The port is still 5000, yet the revision goes up by one: the notice itself counts, not a
    // difference in the value.
    server->onPairingPortChange();
    EXPECT_EQ(controller->pairingRevision(), revision + 1);
}

TEST_F(ControllerPairingTest, ForgetAllClosesSessionsStoresANewIdentityAndOpensPairingUntilClosed) {
    // Set before the start, so the controller begins with paired devices and the drop to 0 below
    // means something.
    settings->values["pairedDeviceCount"] = 2;
    startController();
    auto phone = connectPrimary("Ada");
    mark();
    controller->forgetAllDevices();
    main.runUntilIdle();
    const auto c = calls();
    EXPECT_EQ(controller->identity().hostID, "HOST-1");
    // The ID stays and only the secret changes. The fixture loads 32 bytes of 7, so an equal
    // secret would mean that the old one was kept.
    EXPECT_NE(controller->identity().secret, SecureBytes(32, 7));
    // Closing the session has to come before all other logged calls. The saved identity and the
    // server start are only looked for, so their order is left open.
    EXPECT_EQ(c[0], "s1.close");
    EXPECT_NE(std::find(c.begin(), c.end(), "identity.save HOST-1"), c.end());
    EXPECT_NE(std::find(c.begin(), c.end(), "server.start HOST-1 Desk"), c.end());
    EXPECT_EQ(settings->values["pairedDeviceCount"], 0);
    EXPECT_TRUE(controller->pairingCode());
    // A window without an end time does not run out by itself.
    EXPECT_FALSE(controller->pairingEndsAt());
}

}  // namespace
}  // namespace kestrune::testing
