/*
 * Checks PeerConnection against a scripted connection, with no sockets involved. Cases report
 * connection states or hand in frames, then look at the events the peer passed to onEvent and at
 * what is left behind: didClose, the number of cancels, and whether a receive is still
 * outstanding. They expect ready to come before the first receive, a single closed event that
 * keeps its first cause, and a failed send that leaves the peer open. Handlers run inside report
 * and the receive calls; the executor is drained by hand where later work could still change the
 * outcome.
 */
#include "session/peer_connection.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <thread>

#include "base/manual_executor.hpp"
#include "session/fake_transport.hpp"

namespace kestrune {
namespace {

using testing::FakeConnection;
using Type = PeerConnection::Event::Type;

class PeerConnectionTest : public ::testing::Test {
  protected:
    // The handler is attached before start, so nothing the peer reports from then on is missed.
    // One case calls this again to get a fresh connection and peer; events is not cleared here.
    void SetUp() override {
        connection = std::make_shared<FakeConnection>(&executor);
        peer = PeerConnection::make(connection);
        peer->onEvent = [this](const PeerConnection::Event& e) { events.push_back(e); };
        peer->start();
    }
    void becomeReady() {
        connection->report(ConnectionState::preparing);
        connection->report(ConnectionState::ready);
    }
    int count(Type type) const {
        int n = 0;
        for (const auto& e : events) n += e.type == type;
        return n;
    }

    // Declared first and so destroyed last, since the connection is given its address.
    ManualExecutor executor;
    std::shared_ptr<FakeConnection> connection;
    std::shared_ptr<PeerConnection> peer;
    std::vector<PeerConnection::Event> events;
};

TEST_F(PeerConnectionTest, ReadyComesBeforeTheFirstReceiveSoTheOwnerCanTakeOver) {
    EXPECT_EQ(connection->starts, 1);
    std::vector<WireMessage> taken;
    peer->onEvent = [&](const PeerConnection::Event& e) {
        events.push_back(e);
        // With no receive outstanding yet, a frame cannot reach the old handler before the new one
        // is in place.
        EXPECT_FALSE(connection->receivePending()) << "receive issued before ready was delivered";
        // The new owner replaces the handler while handling ready.
        peer->onEvent = [&](const PeerConnection::Event& next) {
            if (next.type == Type::message) taken.push_back(next.message);
        };
    };
    becomeReady();
    // The first handler recorded ready before it was replaced; the second one writes only to
    // taken.
    ASSERT_EQ(count(Type::ready), 1);
    ASSERT_TRUE(connection->receiveFrame(1, bytesOf("{}")));
    ASSERT_EQ(taken.size(), 1u);
    EXPECT_EQ(taken[0], (WireMessage{WireKind::control, bytesOf("{}")}));
    EXPECT_TRUE(connection->receivePending());
}

TEST_F(PeerConnectionTest, UnknownKindsAreDroppedAndReceivingGoesOn) {
    becomeReady();
    // Kinds 1 to 5 are delivered; 0, 6, the largest value and a missing kind are not. The expected
    // total therefore stays 0 for four frames and then climbs from 1 to 5.
    const struct {
        std::optional<std::uint32_t> kind;
        bool delivered;
    } frames[] = {{0, false},          {6, false}, {std::nullopt, false},
                  {0xFFFFFFFF, false}, {1, true},  {2, true},
                  {3, true},           {4, true},  {5, true}};
    std::size_t expected = 0;
    for (const auto& f : frames) {
        // This succeeds only when the peer has asked for a frame, so it also shows that the frame
        // before, dropped or not, was followed by a new request.
        ASSERT_TRUE(connection->receive({f.kind, bytesOf("x"), false})) << "no receive outstanding";
        expected += f.delivered;
        EXPECT_EQ(static_cast<std::size_t>(count(Type::message)), expected) << (f.kind ? *f.kind : 99);
    }
    EXPECT_EQ(events.back().message.kind, WireKind::audioPacket);
    EXPECT_TRUE(connection->receivePending());
    EXPECT_EQ(count(Type::closed), 0);
}

TEST_F(PeerConnectionTest, EmptyFramesAreMessagesButAFinalEmptyOneEndsTheStream) {
    becomeReady();
    ASSERT_TRUE(connection->receiveFrame(1, {}));
    ASSERT_EQ(count(Type::message), 1);
    EXPECT_TRUE(events.back().message.payload.empty());
    // The end of the stream closes without an error, and the peer cancels the connection itself.
    ASSERT_TRUE(connection->receiveEnd());
    ASSERT_EQ(count(Type::closed), 1);
    EXPECT_FALSE(events.back().error);
    EXPECT_FALSE(connection->receivePending());
    EXPECT_EQ(connection->cancels, 1);
    executor.runUntilIdle();  // the cancelled state that follows changes nothing
    EXPECT_EQ(count(Type::closed), 1);
}

TEST_F(PeerConnectionTest, ClosedIsReportedOnceWhicheverEndComesFirst) {
    const auto tlsError = NetworkError::tls(281, "decryption failed or bad record mac");
    // Two endings in a row for one peer. The expected error is that of the first, or none if it
    // had none, so the second must leave no trace.
    const struct {
        const char* name;
        std::function<void(FakeConnection&, PeerConnection&)> first;
        std::function<void(FakeConnection&, PeerConnection&)> second;
        OptionalNetworkError expected;
    } cases[] = {
        {"close, then cancelled", [](auto&, auto& p) { p.close(NetworkError::posix(EMSGSIZE)); },
         [](auto& c, auto&) { c.report(ConnectionState::cancelled); }, NetworkError::posix(EMSGSIZE)},
        {"close twice", [](auto&, auto& p) { p.close(); },
         [](auto&, auto& p) { p.close(NetworkError::posix(EIO)); }, std::nullopt},
        {"failed, then cancelled", [&](auto& c, auto&) { c.report(ConnectionState::failed, tlsError); },
         [](auto& c, auto&) { c.report(ConnectionState::cancelled); }, tlsError},
        {"waiting with an error",
         [&](auto& c, auto&) { c.report(ConnectionState::waiting, NetworkError::posix(ENETDOWN)); },
         [](auto& c, auto&) { c.report(ConnectionState::failed, NetworkError::posix(ENETDOWN)); },
         NetworkError::posix(ENETDOWN)},
        {"owner cancels", [](auto&, auto& p) { p.cancel(); },
         [](auto&, auto& p) { p.close(NetworkError::posix(EIO)); }, std::nullopt},
        {"end of stream, then a late error", [](auto& c, auto&) { c.receiveEnd(); },
         [](auto& c, auto&) { c.report(ConnectionState::failed, NetworkError::posix(ECONNRESET)); },
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case needs a peer that has not closed yet.
        SetUp();
        // SetUp keeps the old list, whose closed event would bring the count below to 2.
        events.clear();
        becomeReady();
        c.first(*connection, *peer);
        executor.runUntilIdle();
        c.second(*connection, *peer);
        executor.runUntilIdle();
        ASSERT_EQ(count(Type::closed), 1);
        EXPECT_EQ(events.back().error, c.expected);
        // Both sides are false when there is no error, so the kind of error matters only where one
        // is expected.
        EXPECT_EQ(events.back().error && events.back().error->isTLS(), c.expected && c.expected->isTLS());
        EXPECT_TRUE(peer->didClose());
        EXPECT_GE(connection->cancels, 1);
    }
}

TEST_F(PeerConnectionTest, AReadyThatArrivesAfterCloseIsNotReported) {
    connection->report(ConnectionState::preparing);
    peer->close();  // e.g. the handshake timed out just as it finished
    connection->report(ConnectionState::ready);
    executor.runUntilIdle();
    EXPECT_EQ(count(Type::ready), 0);
    EXPECT_EQ(count(Type::closed), 1);
    EXPECT_FALSE(connection->receivePending());
}

TEST_F(PeerConnectionTest, AnOwnerThatClearsItsHandlerBeforeCancellingHearsNothing) {
    becomeReady();
    // Without a handler the peer is silent, but cancel still closes it: didClose turns true with
    // no event delivered.
    peer->onEvent = nullptr;
    peer->cancel();
    executor.runUntilIdle();
    EXPECT_TRUE(peer->didClose());
    EXPECT_EQ(count(Type::closed), 0);
}

TEST_F(PeerConnectionTest, TheOwnerMayReleaseThePeerInsideClosed) {
    becomeReady();
    std::weak_ptr<PeerConnection> weak = peer;
    peer->onEvent = [this](const PeerConnection::Event& e) {
        events.push_back(e);
        if (e.type == Type::closed) peer.reset();  // the last reference goes while close runs
    };
    connection->report(ConnectionState::failed, NetworkError::posix(ECONNRESET));
    // The executor has not run since the failure, so neither the connection nor a queued task may
    // still own the peer here.
    EXPECT_TRUE(weak.expired());
    EXPECT_EQ(count(Type::closed), 1);
    connection->report(ConnectionState::cancelled);  // the peer is gone; nothing to report
    EXPECT_EQ(count(Type::closed), 1);
}

TEST_F(PeerConnectionTest, SendCompletionsCarryTheOutcomeAndAFailureDoesNotClose) {
    becomeReady();
    std::vector<bool> results;
    peer->send(WireMessage{WireKind::control, bytesOf("{\"a\":1}")}, [&](bool ok) { results.push_back(ok); });
    peer->send(WireKind::videoFrame, Bytes(100, 7), [&](bool ok) { results.push_back(ok); });
    peer->send(WireKind::audioPacket, Bytes(3, 1));  // no completion wanted
    ASSERT_EQ(connection->sentCount(), 3u);
    auto first = connection->takeSent(0);
    auto second = connection->takeSent(1);
    // Control travels as kind 1, and videoFrame below as kind 3.
    EXPECT_EQ(first.kind, 1u);
    EXPECT_EQ(first.payload, bytesOf("{\"a\":1}"));
    EXPECT_EQ(second.kind, 3u);
    // A send without a callback hands the connection an empty completion. Taking entries does not
    // shift the others, so this one is still number 2.
    EXPECT_FALSE(connection->takeSent(2).completion);
    // Answered in reverse order: the second send fails first, which gives false, then true.
    second.completion(NetworkError::posix(EPIPE));
    first.completion(std::nullopt);
    EXPECT_EQ(results, (std::vector<bool>{false, true}));
    EXPECT_FALSE(peer->didClose());
    EXPECT_EQ(count(Type::closed), 0);
    EXPECT_EQ(connection->cancels, 0);
}

TEST_F(PeerConnectionTest, SendWorksFromAnotherThread) {
    becomeReady();
    std::thread capture([this] {
        for (int i = 0; i < 100; ++i)
            peer->send(WireKind::videoFrame, Bytes(1, static_cast<std::uint8_t>(i)));
    });
    // The join orders the thread's sends before the reads below. The executor is not run in
    // between, so send must reach the connection without it.
    capture.join();
    ASSERT_EQ(connection->sentCount(), 100u);
    for (std::size_t i = 0; i < 100; ++i) EXPECT_EQ(connection->takeSent(i).payload[0], i);
}

}  // namespace
}  // namespace kestrune
