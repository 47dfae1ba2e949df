/*
 * Drives PairingExchange through whole pairings, with a scripted phone, a fake confirmation panel
 * and a clock that moves only when a test advances it. The normal path is hello, commit, nonce,
 * reveal, the user's answer, then a grant carrying the sealed secret; a message out of that order
 * ends the connection. The fixture's hooks supply the window state, host name and identity, and
 * count completed pairings. Tests branch off the path at each stage to check what was sent, who is
 * still listed as a peer and whether the panel is showing.
 */
#include "pairing/pairing_exchange.hpp"

#include <gtest/gtest.h>

#include <cerrno>

#include "base/manual_executor.hpp"
#include "pairing/pairing_crypto.hpp"
#include "pairing/pairing_test_phone.hpp"
#include "protocol/constants.hpp"
#include "session/device_name.hpp"
#include "session/fake_transport.hpp"

using namespace kestrune;
using namespace kestrune::testing;
using namespace std::chrono_literals;

namespace {

const std::string kHostID = "0A1B2C3D-1111-4222-8333-444455556666";
const Bytes kSecret(32, 0x5a);

// Plays the user. show() keeps the answer callback, so a test decides when to press Allow or
// Refuse, and can copy the callback to call it after its pairing has ended.
class FakeConfirmation final : public PairingConfirmation {
  public:
    std::vector<PendingPairing> shown;
    int hides = 0;
    bool visible = false;
    Answer answer;
    void show(const PendingPairing& pairing, Answer a) override {
        shown.push_back(pairing);
        answer = std::move(a);
        visible = true;
    }
    void hide() override {
        ++hides;
        visible = false;
    }
};

// A connection whose cancel reports the end at once, inside the cancel call.
class AbruptConnection final : public Connection {
  public:
    void setStateHandler(StateHandler handler) override { handler_ = std::move(handler); }
    void start() override {}
    void receiveMessage(ReceiveHandler) override {}
    void send(std::uint32_t, Bytes, SendCompletion) override {}
    void cancel() override {
        // The flag is set before the handler runs, so a cancel made from inside that handler
        // returns here and does not report the end twice.
        if (cancelled_) return;
        cancelled_ = true;
        // Calls a copy, so the handler can be replaced during the call without destroying the
        // function that is running.
        if (auto handler = handler_) handler(ConnectionState::cancelled, std::nullopt);
    }
    Endpoint remoteEndpoint() const override { return {"192.0.2.9", 1}; }
    // Needs a state handler to have been set already.
    void ready() { handler_(ConnectionState::ready, std::nullopt); }

  private:
    StateHandler handler_;
    bool cancelled_ = false;
};

using Phone = PairingTestPhone;

class PairingExchangeTest : public ::testing::Test {
  protected:
    // Declared before the exchange and so destroyed after it, because the exchange is given a
    // reference to it.
    ManualExecutor executor;
    std::shared_ptr<FakeConfirmation> confirmation = std::make_shared<FakeConfirmation>();
    bool windowOpen = true;
    int paired = 0;
    int closes = 0;
    std::string hostName = "Office Mac";
    std::shared_ptr<PairingExchange> exchange;

    void SetUp() override {
        PairingExchange::Hooks h;
        h.isWindowOpen = [this] { return windowOpen; };
        // Clears the flag before closing the peers, so anything that asks during the closing
        // already sees the window as shut. It uses the exchange member, which is set only once
        // create has returned.
        h.closePairing = [this] {
            ++closes;
            windowOpen = false;
            exchange->closePairingPeers();
        };
        h.identity = [] { return HostIdentity{kHostID, SecureBytes(kSecret.begin(), kSecret.end())}; };
        // Asked for at the time of use, so a test can change the name between two pairings.
        h.hostName = [this] { return hostName; };
        h.pairingCompleted = [this] { ++paired; };
        exchange = PairingExchange::create(executor, std::move(h), confirmation);
    }

    // As the server hands over a connection: inside its ready event.
    Phone connect() {
        return Phone::connect(executor, [this](std::shared_ptr<PeerConnection> peer) {
            exchange->acceptPairingPeer(std::move(peer));
        });
    }

    // Hello and nonce; returns the reveal.
    PairingReveal reachDecision(Phone& phone, std::string name = "Ada's phone") {
        phone.hello(phone.key.publicKey(), std::move(name));
        // The commit has to arrive before the phone's nonce goes out: it binds the host to its own
        // nonce before it can know the phone's.
        auto commit = phone.next();
        EXPECT_TRUE(commit && commit->is<control::PairingCommit>());
        phone.sendNonce();
        auto reveal = phone.next();
        EXPECT_TRUE(reveal && reveal->is<control::PairingReveal>());
        // An EXPECT does not stop the function, and ASSERT cannot be used in one that returns a
        // value, so a missing reveal leaves here before it is dereferenced.
        if (!reveal || !reveal->is<control::PairingReveal>()) return {};
        const auto& r = reveal->get<control::PairingReveal>()->value;
        // The check a phone makes: the revealed key and nonce must hash to the commitment received
        // earlier.
        EXPECT_EQ(PairingCrypto::commitment(r.hostPublicKey, r.nonce),
                  commit->get<control::PairingCommit>()->value);
        return r;
    }

    bool isPairingPeer(const Phone& phone) const {
        const auto& peers = exchange->pairingPeers();
        return std::find(peers.begin(), peers.end(), phone.peer) != peers.end();
    }
};

TEST_F(PairingExchangeTest, AHelloWithoutAProperKeyIsCancelledWithNothingSent) {
    // No key at all, one byte short, one byte long, and present but empty.
    const std::vector<std::optional<Bytes>> keys = {std::nullopt, Bytes(31, 9), Bytes(33, 9), Bytes{}};
    for (const auto& key : keys) {
        Phone phone = connect();
        ASSERT_TRUE(isPairingPeer(phone));
        phone.hello(key);
        EXPECT_TRUE(phone.cancelled()) << (key ? key->size() : 0);
        EXPECT_EQ(phone.connection->sentCount(), 0u);
        // The cancel and the absence of a reply are checked at once; the peer list is checked only
        // after queued work has run.
        executor.runUntilIdle();
        EXPECT_FALSE(isPairingPeer(phone));
    }
}

TEST_F(PairingExchangeTest, OutOfOrderMessagesCancelAndNoiseIsIgnored) {
    struct Case {
        const char* what;
        std::function<void(Phone&)> act;
    };
    const std::vector<Case> cases = {
        {"nonce before hello", [](Phone& p) { p.sendNonce(); }},
        {"second hello",
         [](Phone& p) {
             // The first hello is valid and moves the exchange on to waiting for a nonce, so the
             // second is out of order.
             p.hello();
             p.hello();
         }},
        {"short nonce",
         [](Phone& p) {
             // A nonce has 32 bytes. One of 31 is refused even though it comes at the right
             // moment.
             p.hello();
             p.send(control::PairingNonce{Bytes(31, 1)});
         }},
        {"another case", [](Phone& p) { p.send(control::RequestStatus{}); }},
    };
    for (const auto& c : cases) {
        Phone phone = connect();
        c.act(phone);
        EXPECT_TRUE(phone.cancelled()) << c.what;
        EXPECT_FALSE(exchange->pendingPairing()) << c.what;
    }
    Phone phone = connect();
    // A frame of another kind and a control frame that does not parse are dropped without changing
    // the stage, as the hello that follows is still answered with a commit.
    ASSERT_TRUE(phone.connection->receiveFrame(rawValue(WireKind::videoFrame), Bytes{1, 2, 3}));
    ASSERT_TRUE(phone.connection->receiveFrame(rawValue(WireKind::control), Bytes{'{', 'x'}));
    EXPECT_FALSE(phone.cancelled());
    phone.hello();
    EXPECT_TRUE(phone.next()->is<control::PairingCommit>());
}

TEST_F(PairingExchangeTest, ANonceAfterTheWindowClosedIsCancelled) {
    Phone phone = connect();
    phone.hello();
    // Sets only the flag and does not close the peers, so the nonce handling itself has to notice.
    // Checking the window just when the peer is accepted would let this phone through to the
    // panel.
    windowOpen = false;
    phone.sendNonce();
    EXPECT_TRUE(phone.cancelled());
    EXPECT_EQ(phone.connection->sentCount(), 1u);  // the commit only
}

TEST_F(PairingExchangeTest, AcceptingWithTheWindowClosedCancels) {
    // Shut before the connection is made, so the peer is turned away on arrival and never listed.
    windowOpen = false;
    Phone phone = connect();
    EXPECT_TRUE(phone.cancelled());
    EXPECT_TRUE(exchange->pairingPeers().empty());
}

TEST_F(PairingExchangeTest, AllowSendsTheSealedSecretCountsClosesAndHangsUpAfter150s) {
    Phone phone = connect();
    // The name comes from the phone and is shown to the user. U+202E reverses the direction of the
    // text after it, which could disguise the name.
    const std::string longName = "\u202Eevil\u202C " + std::string(80, 'x');
    const PairingReveal reveal = reachDecision(phone, longName);
    ASSERT_EQ(confirmation->shown.size(), 1u);
    const auto& shown = confirmation->shown[0];
    EXPECT_EQ(shown.deviceName, cleanDeviceName(longName));
    EXPECT_EQ(shown.deviceName.find("\u202E"), std::string::npos);
    // Worked out from what the phone itself knows, so the code on the panel equals the one the
    // phone displays.
    EXPECT_EQ(shown.code, PairingCrypto::checkCode(phone.key.publicKey(), reveal.hostPublicKey, phone.nonce,
                                                   reveal.nonce));
    EXPECT_EQ(exchange->pendingPairing(), shown);
    EXPECT_EQ(exchange->pendingPeer(), phone.peer);

    confirmation->answer(true);
    // The panel is hidden and the decision cleared as soon as the answer is given, before the
    // grant's send has completed.
    EXPECT_FALSE(confirmation->visible);
    EXPECT_FALSE(exchange->pendingPairing());
    FakeConnection::Sent sent;
    auto grant = phone.next(&sent);
    ASSERT_TRUE(grant && grant->is<control::PairingGrant>());
    const auto& g = grant->get<control::PairingGrant>()->value;
    EXPECT_EQ(g.hostID, kHostID);
    EXPECT_EQ(g.hostName, "Office Mac");
    EXPECT_EQ(g.hostPublicKey, reveal.hostPublicKey);
    ASSERT_EQ(g.sealedSecret.size(), 60u);
    // The phone reaches the sealing key from its own private key and the host's public key in the
    // grant.
    auto key = PairingCrypto::deriveKey(phone.key, g.hostPublicKey);
    ASSERT_TRUE(key);
    auto opened =
        chaCha20Poly1305Open(*key, ByteView(g.sealedSecret).first(12), ByteView(g.sealedSecret).subspan(12));
    EXPECT_EQ(opened, kSecret);

    // Counted once the grant is out.
    EXPECT_EQ(paired, 0);
    // No error means the send succeeded. Only this completion counts the pairing and closes the
    // window.
    sent.completion(std::nullopt);
    EXPECT_EQ(paired, 1);
    EXPECT_EQ(closes, 1);
    // Closing the window cancels the listed peers, but the phone that got the grant is no longer
    // among them and keeps its connection.
    EXPECT_FALSE(isPairingPeer(phone));
    EXPECT_FALSE(phone.cancelled());
    // The clock has not been advanced before, so 149 s leaves the connection open and one more
    // second, 150 in all, cuts it.
    executor.advance(149s);
    EXPECT_FALSE(phone.cancelled());
    executor.advance(1s);
    EXPECT_TRUE(phone.cancelled());
}

TEST_F(PairingExchangeTest, AMessageAfterTheGrantCancels) {
    Phone phone = connect();
    reachDecision(phone);
    confirmation->answer(true);
    FakeConnection::Sent sent;
    phone.next(&sent);
    sent.completion(std::nullopt);
    // After the grant the exchange expects nothing more from the phone, so even a well-formed
    // message ends the connection.
    phone.sendNonce();
    EXPECT_TRUE(phone.cancelled());
}

TEST_F(PairingExchangeTest, AGrantThatCannotBeSentOrEncodedIsNotCounted) {
    Phone failing = connect();
    reachDecision(failing);
    confirmation->answer(true);
    FakeConnection::Sent sent;
    ASSERT_TRUE(failing.next(&sent));
    // A grant that was not delivered leaves the phone without the secret. The window therefore
    // stays open, so the user can try again, as the second phone does below.
    sent.completion(NetworkError::posix(EPIPE));
    EXPECT_TRUE(failing.cancelled());
    EXPECT_EQ(paired, 0);
    EXPECT_EQ(closes, 0);
    EXPECT_TRUE(windowOpen);

    hostName = "bad \xff name";  // not UTF-8: the grant cannot be encoded
    Phone unencodable = connect();
    reachDecision(unencodable);
    confirmation->answer(true);
    EXPECT_EQ(unencodable.connection->sentCount(), 2u);  // commit and reveal, no grant
    EXPECT_TRUE(unencodable.cancelled());
    EXPECT_EQ(paired, 0);
    EXPECT_TRUE(windowOpen);
}

TEST_F(PairingExchangeTest, ASecondPhoneReachingItsNonceWhileOneWaitsIsCutOff) {
    Phone first = connect();
    Phone second = connect();
    reachDecision(first);
    second.hello();
    EXPECT_TRUE(second.next()->is<control::PairingCommit>());
    // Two phones may both get as far as the commit; the clash comes at the nonce, because only one
    // decision can be pending.
    second.sendNonce();
    EXPECT_TRUE(second.cancelled());
    EXPECT_EQ(second.connection->sentCount(), 1u);
    // Lets the second phone's end be processed, to show that it neither hides the first phone's
    // panel nor clears its decision.
    executor.runUntilIdle();
    EXPECT_FALSE(first.cancelled());
    ASSERT_EQ(confirmation->shown.size(), 1u);
    EXPECT_EQ(exchange->pendingPeer(), first.peer);
    EXPECT_TRUE(confirmation->visible);
}

TEST_F(PairingExchangeTest, NoDecisionFor120sRefusesAndAnOldTimerNeverRefusesALaterPairing) {
    Phone first = connect();
    reachDecision(first);
    // Refused at 60 s, while the 120 s limit for this decision still has 60 s to run.
    executor.advance(60s);
    confirmation->answer(false);
    EXPECT_TRUE(first.cancelled());

    executor.advance(40s);
    Phone second = connect();
    reachDecision(second);
    // Copied so it can still be called after the pairing it belongs to has ended.
    auto answer = confirmation->answer;
    // The second decision starts at 100 s, so its own limit ends at 220 s. This step passes 120 s,
    // where the first phone's limit would have ended, and stops at 219 s.
    executor.advance(119s);  // 219 s after the first reveal
    EXPECT_TRUE(exchange->pendingPairing());
    EXPECT_TRUE(confirmation->visible);
    EXPECT_FALSE(second.cancelled());
    executor.advance(1s);
    EXPECT_FALSE(exchange->pendingPairing());
    EXPECT_FALSE(exchange->hasPendingDecision());
    EXPECT_FALSE(confirmation->visible);
    EXPECT_TRUE(second.cancelled());
    // An answer for a pairing that has ended decides nothing.
    answer(true);
    // Just the commit and the reveal; the late answer sent no grant.
    EXPECT_EQ(second.connection->sentCount(), 2u);
    EXPECT_EQ(paired, 0);
}

TEST_F(PairingExchangeTest, ThePhoneClosingWhileThePanelShowsHidesAndClearsIt) {
    Phone phone = connect();
    reachDecision(phone);
    auto answer = confirmation->answer;
    // The phone hangs up while the user is still deciding.
    ASSERT_TRUE(phone.connection->receiveEnd());
    EXPECT_FALSE(confirmation->visible);
    EXPECT_FALSE(exchange->pendingPairing());
    EXPECT_FALSE(isPairingPeer(phone));
    answer(true);
    // With nothing pending this has no effect, just like the late answer above it.
    exchange->resolvePendingDecision(true);
    EXPECT_EQ(phone.connection->sentCount(), 2u);
    EXPECT_EQ(paired, 0);
}

TEST_F(PairingExchangeTest, AQuietPhoneIsDroppedAtTheHangUpButADecisionRunsItsFullLimit) {
    Phone quiet = connect();
    quiet.hello();
    Phone waiting = connect();
    // Both phones connected at 0 s, and this one reaches its decision at 100 s. At 150 s the quiet
    // phone is cut off, but the waiting one is spared until its decision limit ends at 100 + 120 =
    // 220 s.
    executor.advance(100s);
    reachDecision(waiting);
    executor.advance(50s);
    executor.runUntilIdle();
    EXPECT_TRUE(quiet.cancelled());
    EXPECT_FALSE(isPairingPeer(quiet));
    EXPECT_FALSE(waiting.cancelled());
    EXPECT_TRUE(exchange->pendingPairing());
    executor.advance(70s);
    EXPECT_TRUE(waiting.cancelled());
}

// Each cancel reports the end before it returns, so peers can leave the list while it is being
// worked through. A loop over the live list could skip peers or use an invalid iterator.
TEST_F(PairingExchangeTest, ClosingCancelsEveryPeerEvenWhenEachEndsAtOnce) {
    std::vector<std::shared_ptr<AbruptConnection>> connections;
    std::vector<std::shared_ptr<PeerConnection>> peers;
    for (int i = 0; i < 3; ++i) {
        auto connection = std::make_shared<AbruptConnection>();
        auto peer = PeerConnection::make(connection);
        // The handler is stored in the peer itself. A shared pointer inside it would form a cycle,
        // and the peer would never be freed.
        std::weak_ptr<PeerConnection> weak = peer;
        peer->onEvent = [this, weak](const PeerConnection::Event& e) {
            if (e.type == PeerConnection::Event::Type::ready) exchange->acceptPairingPeer(weak.lock());
        };
        peer->start();
        connection->ready();
        connections.push_back(connection);
        // Keeps the peers alive after the exchange drops them, so didClose can still be asked at
        // the end.
        peers.push_back(peer);
    }
    ASSERT_EQ(exchange->pairingPeers().size(), 3u);
    exchange->closePairingPeers();
    EXPECT_TRUE(exchange->pairingPeers().empty());
    for (const auto& peer : peers) EXPECT_TRUE(peer->didClose());
}

}  // namespace
