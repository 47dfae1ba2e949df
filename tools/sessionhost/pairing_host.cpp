/*
 * Builds a pairing window and a pairing exchange around one shared server and joins the three with
 * callbacks. The server hands in pairing peers, failed codes and port changes; the window's hooks
 * act back on the server, and its changes end in report(). The identity hooks read wiring_ when
 * they run, so an identity set later takes effect without rebuilding anything.
 */
#include "pairing_host.hpp"

#include <cstdio>

#include "pairing/terminal_pairing_confirmation.hpp"

namespace kestrune::tools {

PairingHost::PairingHost(Executor& main, Wiring wiring) : main_(main), wiring_(std::move(wiring)) {
    auto server = wiring_.server;
    PairingWindow::Hooks w;
    w.startPairing = [this](const std::string& code) {
        wiring_.server->startPairing(code, wiring_.identity.hostID, wiring_.hostName);
    };
    w.stopPairing = [this] { wiring_.server->stopPairing(); };
    w.pairingPort = [this] { return wiring_.server->pairingPort(); };
    // exchange_ is still null here. The lambda reads the member when it runs, so this hook must
    // not be called before the constructor has created the exchange.
    w.closePairingPeers = [this] { exchange_->closePairingPeers(); };
    w.identity = [this] { return wiring_.identity; };
    w.hostName = [this] { return wiring_.hostName; };
    w.closeSessions = [this] { wiring_.closeSessions(); };
    // A test host keeps its identity in memory only.
    w.saveIdentity = [](const HostIdentity&) { return true; };
    w.setIdentity = [this](const HostIdentity& identity) { wiring_.identity = identity; };
    w.setPairedDeviceCount = [this](int count) { pairedDeviceCount_ = count; };
    w.restartServer = [this](const HostIdentity& identity) {
        wiring_.server->start(identity.hostID, identity.secret, wiring_.hostName);
        std::printf("forgot\n");
    };
    // The flag sits behind a shared pointer so that copies of this hook share it: the first call
    // returns the code from the wiring, later calls a random one.
    w.makeCode = [this, first = std::make_shared<bool>(true)] {
        if (!*first) return randomPairingCode();
        *first = false;
        return wiring_.firstCode;
    };
    window_ = PairingWindow::create(main_, std::move(w));
    window_->onChange = [this] { report(); };

    PairingExchange::Hooks x;
    x.isWindowOpen = [this] { return window_->isOpen(); };
    x.closePairing = [this] { window_->closePairing(); };
    x.identity = [this] { return wiring_.identity; };
    x.hostName = [this] { return wiring_.hostName; };
    x.pairingCompleted = [this] {
        ++pairedDeviceCount_;
        std::printf("paired %d\n", pairedDeviceCount_);
        std::fflush(stdout);
    };
    exchange_ = PairingExchange::create(main_, std::move(x), TerminalPairingConfirmation::create(main_));

    // The server is shared and may outlive this object, so its callbacks hold the window and the
    // exchange weakly.
    std::weak_ptr<PairingExchange> weakExchange = exchange_;
    std::weak_ptr<PairingWindow> weakWindow = window_;
    server->onPairingClient = [weakExchange](std::shared_ptr<PeerConnection> peer) {
        if (auto exchange = weakExchange.lock()) {
            exchange->acceptPairingPeer(std::move(peer));
        } else {
            peer->cancel();
        }
    };
    server->onPairingAttemptFailed = [weakWindow] {
        if (auto window = weakWindow.lock()) window->pairingAttemptFailed();
    };
    server->onPairingPortChange = [weakWindow, this] {
        auto window = weakWindow.lock();
        if (!window) return;
        window->pairingPortChanged();
        if (auto port = wiring_.server->pairingPort()) {
            std::printf("pairing %u\n", static_cast<unsigned>(*port));
            std::fflush(stdout);
        }
    };
}

void PairingHost::open() {
    window_->openPairingWindow(std::chrono::seconds(0), true, true, false);
}

void PairingHost::report() {
    // A return to 0 is remembered but not printed, so counts of 1, 2, 0, 1 print "attempts 1",
    // "attempts 2" and "attempts 1" again.
    if (window_->failedPairingAttempts() != reportedAttempts_) {
        reportedAttempts_ = window_->failedPairingAttempts();
        if (reportedAttempts_ > 0) std::printf("attempts %d\n", reportedAttempts_);
    }
    // reportedOpen_ starts false, so "pairing closed" needs an opening seen here first.
    if (window_->isOpen() != reportedOpen_) {
        reportedOpen_ = window_->isOpen();
        if (!reportedOpen_) std::printf("pairing closed\n");
    }
    std::fflush(stdout);
}

}  // namespace kestrune::tools
