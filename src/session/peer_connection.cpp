/*
 * Turns the states and frames of a Connection into ready, message and closed events for one owner.
 * start() leads to handleState; once ready, receiveNext and handleReceived form a loop that asks
 * for one frame at a time until didClose_ is set. The closed event goes out at most once, because
 * close() and the cancelled state both test and set didClose_ first. Callbacks given to the
 * connection hold this object weakly, so they do not keep it alive.
 */
#include "session/peer_connection.hpp"

namespace kestrune {

std::shared_ptr<PeerConnection> PeerConnection::make(std::shared_ptr<Connection> connection) {
    return std::shared_ptr<PeerConnection>(new PeerConnection(std::move(connection)));
}

void PeerConnection::start() {
    std::weak_ptr<PeerConnection> weak = weak_from_this();
    connection_->setStateHandler([weak](ConnectionState state, OptionalNetworkError error) {
        if (auto self = weak.lock()) self->handleState(state, std::move(error));
    });
    connection_->start();
}

void PeerConnection::handleState(ConnectionState state, OptionalNetworkError error) {
    // The event handler may drop the owner's last reference to this object; keep holds it until
    // the switch is done.
    auto keep = shared_from_this();
    switch (state) {
        case ConnectionState::waiting:
        case ConnectionState::failed:
            // A connection that cannot proceed is closed at once rather than left waiting.
            close(std::move(error));
            break;
        case ConnectionState::ready:
            if (didClose_) break;  // closed by its owner before the handshake's end was reported
            // Ready goes out before the first receive, so the owner can swap onEvent without losing a frame.
            deliver(Event::ready());
            if (!didClose_) receiveNext();
            break;
        case ConnectionState::cancelled:
            // Still unset when cancel() went straight to the connection. After close() the flag is
            // already set, so the cancelled state that follows reports nothing more.
            if (!didClose_) {
                didClose_ = true;
                connection_->cancel();
                EventHandler handler = std::move(onEvent);
                onEvent = nullptr;
                if (handler) handler(Event::closed(std::nullopt));
            }
            break;
        case ConnectionState::setup:
        case ConnectionState::preparing:
            break;
    }
}

void PeerConnection::close(OptionalNetworkError error) {
    if (didClose_) return;
    // Set before cancel() and before the handler runs, so a nested close() returns at once.
    didClose_ = true;
    auto keep = shared_from_this();
    connection_->cancel();
    EventHandler handler = std::move(onEvent);
    onEvent = nullptr;
    if (handler) handler(Event::closed(std::move(error)));
}

void PeerConnection::send(WireMessage message, Completion completion) {
    send(message.kind, std::move(message.payload), std::move(completion));
}

void PeerConnection::send(WireKind kind, Bytes payload, Completion completion) {
    Connection::SendCompletion done;
    if (completion) {
        done = [completion = std::move(completion)](OptionalNetworkError error) { completion(!error); };
    }
    connection_->send(rawValue(kind), std::move(payload), std::move(done));
}

void PeerConnection::receiveNext() {
    std::weak_ptr<PeerConnection> weak = weak_from_this();
    connection_->receiveMessage([weak](ReceivedMessage received) {
        if (auto self = weak.lock()) self->handleReceived(std::move(received));
    });
}

void PeerConnection::handleReceived(ReceivedMessage received) {
    auto keep = shared_from_this();
    if (received.isFinal && received.content.empty()) {
        close(std::nullopt);
        return;
    }
    if (received.kind) {
        // A frame whose kind wireKindFromRaw does not know is dropped, and the loop goes on with
        // the next one.
        if (auto kind = wireKindFromRaw(*received.kind)) {
            deliver(Event::received(WireMessage{*kind, std::move(received.content)}));
        }
    }
    if (!didClose_) receiveNext();
}

void PeerConnection::deliver(const Event& event) {
    if (!onEvent) return;
    EventHandler handler = onEvent;  // the handler may replace or clear onEvent
    handler(event);
}

}  // namespace kestrune
