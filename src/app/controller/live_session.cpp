#include "app/controller/live_session.hpp"

namespace kestrune {

std::shared_ptr<LiveSession> LiveSession::create(Executor& main, std::shared_ptr<PeerConnection> peer,
                                                 HostServices services) {
    auto live = std::make_shared<LiveSession>();
    live->session_ = ClientSession::create(main, peer, std::move(services));
    std::weak_ptr<ClientSession> session = live->session_;
    peer->onEvent = [session](const PeerConnection::Event& e) {
        if (auto s = session.lock()) s->handlePeerEvent(e);
    };
    // The wrapper owns the session, so the session's callbacks hold the wrapper weakly; the session
    // keeps itself alive while its onClose runs.
    std::weak_ptr<LiveSession> weak = live;
    live->session_->onHello = [weak](const std::string& name, bool quick) {
        auto self = weak.lock();
        if (!self) return;
        if (auto handler = self->onHello) handler(name, quick);
    };
    live->session_->onClose = [weak] {
        auto self = weak.lock();
        if (!self) return;
        if (auto handler = self->onClose) handler();
    };
    return live;
}

SessionFactory LiveSession::factory(Executor& main) {
    return [&main](std::shared_ptr<PeerConnection> peer,
                   HostServices services) -> std::shared_ptr<ControllerSession> {
        return create(main, std::move(peer), std::move(services));
    };
}

}  // namespace kestrune
