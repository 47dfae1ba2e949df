#pragma once
// The host's two listening endpoints and the connections still in their TLS handshake: the session
// listener (always on, keyed by the host secret, port 51870 when free) and the pairing listener (only
// while a pairing window is open, keyed by the code, any port). Ready connections go to the owner;
// the server keeps only those that have not finished their handshake.
//
// Executor thread only. Owned through a shared_ptr: its tasks and handlers hold it weakly.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "base/bytes.hpp"
#include "base/executor.hpp"
#include "base/secure_bytes.hpp"
#include "platform/dns_sd.hpp"
#include "session/peer_connection.hpp"
#include "session/transport.hpp"

namespace kestrune {

class HostServer : public std::enable_shared_from_this<HostServer> {
  public:
    struct Config {
        std::uint16_t sessionPort = 51870;
        std::size_t maxHandshakes = 16;
        Duration handshakeTimeout = std::chrono::seconds(10);
        // A connection that has not sent its whole ClientHello by then is cut; until it has, it may
        // also be evicted by a newer connection when every slot is taken.
        Duration helloTimeout = std::chrono::seconds(2);
        std::size_t maxHandshakesPerAddress = 4;
        // The wrong-key log line: at most one per remote address in this time.
        Duration wrongKeyLogInterval = std::chrono::seconds(10);
        Duration restartDelay = std::chrono::seconds(2);
        // Passed on to the transport (see TCPOptions); none keeps its default.
        std::optional<int> notSentLowWater = std::nullopt;
        std::optional<int> sendBuffer = std::nullopt;
    };

    static inline const std::string kSessionServiceType = "_quorvale._tcp";
    static inline const std::string kPairingServiceType = "_quorvale-pair._tcp";

    // The transport and the advertiser outlive the server; advertiser may be null (no DNS-SD).
    HostServer(Executor& executor, TransportFactory& transport, DnsSdAdvertiser* advertiser)
        : HostServer(executor, transport, advertiser, Config{}) {}
    HostServer(Executor& executor, TransportFactory& transport, DnsSdAdvertiser* advertiser, Config config);
    HostServer(const HostServer&) = delete;
    HostServer& operator=(const HostServer&) = delete;

    using PeerHandler = std::function<void(std::shared_ptr<PeerConnection>)>;
    PeerHandler onClient;
    PeerHandler onPairingClient;
    // A pairing connection failed its handshake on the key: a wrong code.
    std::function<void()> onPairingAttemptFailed;
    std::function<void(std::uint16_t)> onPortChange;
    std::function<void()> onPairingPortChange;

    // (Re)starts the session listener. A pending restart is dropped, so only the newest secret is ever
    // listened with; session handshakes in flight are dropped, pairing ones kept.
    void start(const std::string& hostID, ByteView secret, const std::string& name);
    // Stops the session listener for good and drops its handshakes (a program shutting down).
    void stop();
    void startPairing(const std::string& code, const std::string& hostID, const std::string& name);
    void stopPairing();

    // A listener keyed by connectionKey on port (any port when none), with the service to advertise
    // once it is ready; none when the port cannot be had.
    std::shared_ptr<Listener> makeListener(ByteView connectionKey, std::optional<std::uint16_t> port);

    std::uint16_t port() const { return port_; }
    // Whether a session listener exists (none while a restart is pending).
    bool listening() const { return listener_.listener != nullptr; }
    std::optional<std::uint16_t> pairingPort() const { return pairingPort_; }
    std::size_t handshakingCount() const { return handshaking_.size(); }

  private:
    // A listener with the service it advertises once ready.
    struct Advertised {
        std::shared_ptr<Listener> listener;
        DnsSdService service;
        std::unique_ptr<DnsSdRegistration> registration;
    };
    struct Handshake {
        std::shared_ptr<PeerConnection> peer;
        bool pairing = false;
        bool hello = false;          // its whole ClientHello has come in
        std::uint64_t sequence = 0;  // order of acceptance
        std::string address;
    };
    struct Keys {
        std::string hostID;
        SecureBytes secret;
        std::string name;
    };
    // Wrong-key failures from one address after the one that was logged.
    struct WrongKeyWindow {
        int unlogged = 0;
        Endpoint last;
    };

    void cancelHandshaking(bool pairing);
    void scheduleRestart(const std::shared_ptr<const Keys>& keys);
    // Frees a slot for a new connection: the oldest that has not sent its ClientHello goes.
    bool evictOldestSilent();
    void drop(std::map<const PeerConnection*, Handshake>::iterator entry);
    void logWrongKey(const Endpoint& remote);
    void closeWrongKeyWindow(const std::string& address);
    void accept(std::shared_ptr<Connection> connection, bool pairing);
    void handleListenerState(const std::shared_ptr<Listener>& listener,
                             const std::shared_ptr<const Keys>& keys, ListenerState state);
    void handlePairingListenerState(const std::shared_ptr<Listener>& listener, ListenerState state);
    void handlePeerEvent(const std::shared_ptr<PeerConnection>& peer, bool pairing,
                         const PeerConnection::Event& event);
    void advertise(Advertised& endpoint, std::uint16_t port);
    static void cancel(Advertised& endpoint);
    void installHandlers(const std::shared_ptr<Listener>& listener, bool pairing,
                         std::shared_ptr<const Keys> keys);

    Executor& executor_;
    TransportFactory& transport_;
    DnsSdAdvertiser* advertiser_;
    Config config_;

    Advertised listener_;
    Advertised pairingListener_;
    TaskHandle restartTask_;
    std::map<const PeerConnection*, Handshake> handshaking_;
    std::uint64_t acceptedCount_ = 0;
    std::map<std::string, WrongKeyWindow> wrongKeyWindows_;
    std::uint16_t port_ = 0;
    std::optional<std::uint16_t> pairingPort_;
};

}  // namespace kestrune
