/*
 * Runs listeners and dialing connections in one process and turns what happens on them into plain
 * fields that a test can poll. listen() wraps each incoming connection in a PeerSide and appends
 * it to the shared accepted vector, while connect() hands its PeerSide to the caller. A test
 * starts its ends, then calls runUntil with a predicate over those fields, which also gives the
 * executor its turn on the test thread.
 */
#pragma once
// Real TLS-PSK listeners and connections on 127.0.0.1, driven by a PollExecutor on the test thread.
#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <vector>

#include "base/poll_executor.hpp"
#include "protocol/transport_parameters.hpp"
#include "session/peer_connection.hpp"
#include "session/tcp_socket.hpp"
#include "session/tls_transport_factory.hpp"

namespace kestrune::testing {

// One end as its owner sees it: every event, in order.
struct PeerSide {
    std::shared_ptr<PeerConnection> peer;
    bool ready = false;
    // A count keeps a repeated closed event visible, while closed() stays true from the first one
    // on.
    int closedCount = 0;
    OptionalNetworkError error;
    std::vector<WireMessage> messages;

    bool closed() const { return closedCount > 0; }
    void attach(std::shared_ptr<PeerConnection> p) {
        peer = std::move(p);
        // The handler holds a raw this, so a PeerSide must stay at its address while events can
        // arrive. It is set before start() so that no early event is missed.
        peer->onEvent = [this](const PeerConnection::Event& e) {
            switch (e.type) {
                case PeerConnection::Event::Type::ready:
                    ready = true;
                    break;
                case PeerConnection::Event::Type::message:
                    messages.push_back(e.message);
                    break;
                case PeerConnection::Event::Type::closed:
                    ++closedCount;
                    error = e.error;
                    break;
            }
        };
        peer->start();
    }
};

class TLSTransportFixture : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { ignoreBrokenPipeSignal(); }

    Bytes sessionKey = Bytes(32, 0x5A);
    Bytes otherKey = Bytes(32, 0xA5);

    // A listener whose accepted connections land in `accepted`.
    std::shared_ptr<Listener> listen(ByteView connectionKey) {
        TransportParameters parameters = makeParameters(connectionKey);
        parameters.allowLocalEndpointReuse = true;
        auto listener = factory.makeListener(parameters, std::nullopt);
        EXPECT_TRUE(listener);
        // EXPECT_TRUE records a failure but carries on, so this return keeps the null listener
        // from being dereferenced.
        if (!listener) return nullptr;
        listener->setNewConnectionHandler([this](std::shared_ptr<Connection> connection) {
            accepted.push_back(std::make_unique<PeerSide>());
            accepted.back()->attach(PeerConnection::make(std::move(connection)));
        });
        listener->start();
        return listener;
    }
    std::unique_ptr<PeerSide> connect(ByteView connectionKey, std::uint16_t port) {
        auto connection = factory.makeConnection(makeParameters(connectionKey), Endpoint{"127.0.0.1", port});
        EXPECT_TRUE(connection);
        // If no connection could be made, the caller still gets a PeerSide, but its peer is null.
        auto side = std::make_unique<PeerSide>();
        if (connection) side->attach(PeerConnection::make(std::move(connection)));
        return side;
    }
    bool runUntil(const std::function<bool()>& pred, Duration timeout = std::chrono::seconds(10)) {
        return executor.runUntil(pred, timeout);
    }
    template <class T>
    bool runUntilDone(std::future<T>& future) {
        return runUntil(
            [&] { return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
    }
    // Counts connections handed over, not finished handshakes: with a wrong key an entry appears
    // here and never becomes ready.
    bool runUntilAccepted(std::size_t n = 1) {
        return runUntil([&] { return accepted.size() >= n; });
    }

    // The factory is built from the executor, so the executor must be declared first. Members are
    // destroyed in reverse, so the accepted peers go before both.
    PollExecutor executor;
    TLSTransportFactory factory{executor, {"127.0.0.1"}};
    std::vector<std::unique_ptr<PeerSide>> accepted;
};

}  // namespace kestrune::testing
