#pragma once
// A scripted self-connector: it records every listener and connection the probe makes and lets the
// test fire their events, also those of a run the probe has moved on from.
#include <memory>
#include <vector>

#include "platform/tcp_self_connector.hpp"

namespace kestrune::testing {

struct FakeListenerRecord {
    std::function<void()> onNewConnection;
    std::function<void(ProbeListener::State)> onStateChange;
    std::optional<std::uint16_t> port = 50123;
    bool started = false;
    bool cancelled = false;
};

struct FakeConnectionRecord {
    std::string host;
    std::uint16_t port = 0;
    std::function<void(ProbeConnection::State)> onStateChange;
    bool denied = false;
    bool started = false;
    bool cancelled = false;
};

class FakeSelfConnector final : public TcpSelfConnector {
  public:
    bool listenerFails = false;
    std::optional<std::uint16_t> nextPort = 50123;
    std::vector<std::shared_ptr<FakeListenerRecord>> listeners;
    std::vector<std::shared_ptr<FakeConnectionRecord>> connections;

    std::unique_ptr<ProbeListener> makeListener() override {
        if (listenerFails) return nullptr;
        auto record = std::make_shared<FakeListenerRecord>();
        record->port = nextPort;
        listeners.push_back(record);
        return std::make_unique<Listener>(record);
    }
    std::unique_ptr<ProbeConnection> makeConnection(const std::string& host, std::uint16_t port) override {
        auto record = std::make_shared<FakeConnectionRecord>();
        record->host = host;
        record->port = port;
        connections.push_back(record);
        return std::make_unique<Connection>(record);
    }

  private:
    class Listener final : public ProbeListener {
      public:
        explicit Listener(std::shared_ptr<FakeListenerRecord> r) : r_(std::move(r)) {}
        void start() override {
            r_->started = true;
            r_->onNewConnection = onNewConnection;
            r_->onStateChange = onStateChange;
        }
        std::optional<std::uint16_t> port() const override { return r_->port; }
        void cancel() override { r_->cancelled = true; }

      private:
        std::shared_ptr<FakeListenerRecord> r_;
    };
    class Connection final : public ProbeConnection {
      public:
        explicit Connection(std::shared_ptr<FakeConnectionRecord> r) : r_(std::move(r)) {}
        void start() override {
            r_->started = true;
            r_->onStateChange = onStateChange;
        }
        bool localNetworkDenied() const override { return r_->denied; }
        void cancel() override { r_->cancelled = true; }

      private:
        std::shared_ptr<FakeConnectionRecord> r_;
    };
};

}  // namespace kestrune::testing
