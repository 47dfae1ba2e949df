#pragma once
// Fakes of the connection layer for unit tests (PeerConnection, HostServer): the test drives every
// state change, receive and send completion by hand. With an executor, cancel() posts the cancelled
// state as the real transport does; without one the test reports it itself.
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "base/executor.hpp"
#include "session/transport.hpp"

namespace kestrune::testing {

class FakeConnection final : public Connection, public std::enable_shared_from_this<FakeConnection> {
  public:
    struct Sent {
        std::uint32_t kind;
        Bytes payload;
        SendCompletion completion;
    };

    explicit FakeConnection(Executor* executor = nullptr, Endpoint remote = {"192.0.2.7", 50123})
        : executor_(executor), remote_(std::move(remote)) {}

    void setStateHandler(StateHandler handler) override { stateHandler_ = std::move(handler); }
    void start() override { ++starts; }
    void receiveMessage(ReceiveHandler handler) override {
        ++receives;
        receiver_ = std::move(handler);
    }
    void send(std::uint32_t kind, Bytes payload, SendCompletion completion) override {
        std::lock_guard lock(mutex_);
        sent_.push_back({kind, std::move(payload), std::move(completion)});
    }
    void cancel() override {
        ++cancels;
        if (executor_ && cancels == 1) {
            std::weak_ptr<FakeConnection> weak = weak_from_this();
            executor_->post([weak] {
                if (auto self = weak.lock()) self->report(ConnectionState::cancelled);
            });
        }
    }
    std::optional<Endpoint> localEndpoint() const override { return local; }
    std::optional<Endpoint> local;
    Endpoint remoteEndpoint() const override { return remote_; }
    void setHelloHandler(std::function<void()> handler) override { helloHandler_ = std::move(handler); }

    // What the test drives.
    // The peer's whole ClientHello came in.
    void sayHello() {
        if (auto handler = std::move(helloHandler_)) {
            helloHandler_ = nullptr;
            handler();
        }
    }
    void report(ConnectionState state, OptionalNetworkError error = std::nullopt) {
        if (stateHandler_) {
            auto handler = stateHandler_;
            handler(state, std::move(error));
        }
    }
    bool receivePending() const { return static_cast<bool>(receiver_); }
    // Answers the outstanding receive; false when none was outstanding.
    bool receive(ReceivedMessage message) {
        if (!receiver_) return false;
        auto handler = std::move(receiver_);
        receiver_ = nullptr;
        handler(std::move(message));
        return true;
    }
    bool receiveFrame(std::uint32_t kind, Bytes payload) {
        return receive({kind, std::move(payload), false});
    }
    bool receiveEnd() { return receive({std::nullopt, {}, true}); }

    std::size_t sentCount() {
        std::lock_guard lock(mutex_);
        return sent_.size();
    }
    // Moves the content out but leaves the entry, so indexes and sentCount() don't shift; take
    // each index once. An index past the end throws.
    Sent takeSent(std::size_t index) {
        std::lock_guard lock(mutex_);
        return std::move(sent_.at(index));
    }

    int starts = 0;
    int receives = 0;
    int cancels = 0;

  private:
    Executor* executor_;
    Endpoint remote_;
    StateHandler stateHandler_;
    std::function<void()> helloHandler_;
    ReceiveHandler receiver_;
    std::mutex mutex_;
    std::vector<Sent> sent_;
};

class FakeListener final : public Listener {
  public:
    explicit FakeListener(std::optional<std::uint16_t> port) : port_(port) {}
    void setStateHandler(StateHandler handler) override { stateHandler_ = std::move(handler); }
    void setNewConnectionHandler(ConnectionHandler handler) override {
        connectionHandler_ = std::move(handler);
    }
    void start() override { ++starts; }
    std::optional<std::uint16_t> port() const override { return port_; }
    void cancel() override { ++cancels; }

    void report(ListenerState state, OptionalNetworkError error = std::nullopt) {
        if (stateHandler_) {
            auto handler = stateHandler_;
            handler(state, std::move(error));
        }
    }
    // A phone connects: hands a new fake connection to the listener's owner and returns it.
    std::shared_ptr<FakeConnection> connect(Executor* executor = nullptr,
                                            Endpoint remote = {"192.0.2.7", 50123}) {
        auto connection = std::make_shared<FakeConnection>(executor, std::move(remote));
        if (connectionHandler_) {
            auto handler = connectionHandler_;
            handler(connection);
        }
        return connection;
    }
    void setPort(std::optional<std::uint16_t> port) { port_ = port; }

    int starts = 0;
    int cancels = 0;

  private:
    std::optional<std::uint16_t> port_;
    StateHandler stateHandler_;
    ConnectionHandler connectionHandler_;
};

class FakeTransportFactory final : public TransportFactory {
  public:
    struct ListenRequest {
        TransportParameters parameters;
        std::optional<std::uint16_t> port;
        std::shared_ptr<FakeListener> listener;  // null when refused
    };

    // Ports that cannot be bound (std::nullopt in the set refuses "any port" too).
    std::vector<std::optional<std::uint16_t>> refusedPorts;
    // The port an "any port" listener reports.
    std::uint16_t nextFreePort = 49152;

    std::shared_ptr<Listener> makeListener(const TransportParameters& parameters,
                                           std::optional<std::uint16_t> port) override {
        std::shared_ptr<FakeListener> listener;
        bool refused = false;
        for (const auto& p : refusedPorts) refused = refused || p == port;
        if (!refused) listener = std::make_shared<FakeListener>(port ? *port : nextFreePort++);
        requests.push_back({parameters, port, listener});
        return listener;
    }
    std::shared_ptr<Connection> makeConnection(const TransportParameters& parameters,
                                               const Endpoint& remote) override {
        auto connection = std::make_shared<FakeConnection>(nullptr, remote);
        clients.push_back({parameters, connection});
        return connection;
    }

    std::vector<ListenRequest> requests;
    std::vector<std::pair<TransportParameters, std::shared_ptr<FakeConnection>>> clients;
};

}  // namespace kestrune::testing
