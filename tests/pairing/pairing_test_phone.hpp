#pragma once
// A phone on a pairing connection over the fake transport: it sends control messages and reads what
// the host sent, in order.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>

#include "pairing/pairing_crypto.hpp"
#include "protocol/constants.hpp"
#include "protocol/control_message.hpp"
#include "session/fake_transport.hpp"
#include "session/peer_connection.hpp"

namespace kestrune::testing {

struct PairingTestPhone {
    std::shared_ptr<FakeConnection> connection;
    std::shared_ptr<PeerConnection> peer;
    X25519PrivateKey key = X25519PrivateKey::generate();
    Bytes nonce = PairingCrypto::randomNonce();
    std::size_t read = 0;

    // A connection past the pairing listener's handshake, handed to accept inside its ready event.
    static PairingTestPhone connect(Executor& executor,
                                    std::function<void(std::shared_ptr<PeerConnection>)> accept) {
        PairingTestPhone phone;
        phone.connection = std::make_shared<FakeConnection>(&executor);
        phone.peer = PeerConnection::make(phone.connection);
        std::weak_ptr<PeerConnection> weak = phone.peer;
        phone.peer->onEvent = [accept = std::move(accept), weak](const PeerConnection::Event& e) {
            if (e.type == PeerConnection::Event::Type::ready) accept(weak.lock());
        };
        phone.peer->start();
        phone.connection->report(ConnectionState::ready);
        return phone;
    }

    void send(const ControlMessage& message) {
        ASSERT_TRUE(connection->receiveFrame(rawValue(WireKind::control), *message.encode()));
    }
    void hello(std::optional<Bytes> publicKey, std::string name = "Ada's phone") {
        send(control::Hello{{std::move(name), 2, std::move(publicKey), std::nullopt}});
    }
    void hello() { hello(key.publicKey()); }
    void sendNonce() { send(control::PairingNonce{nonce}); }
    // The next message the host sent, with its completion.
    std::optional<ControlMessage> next(FakeConnection::Sent* sent = nullptr) {
        if (connection->sentCount() <= read) return std::nullopt;
        auto s = connection->takeSent(read++);
        EXPECT_EQ(s.kind, rawValue(WireKind::control));
        auto message = ControlMessage::decode(s.payload);
        if (sent) *sent = std::move(s);
        if (!message) return std::nullopt;
        return std::optional<ControlMessage>(std::move(*message));
    }
    bool cancelled() const { return connection->cancels > 0; }
};

}  // namespace kestrune::testing
