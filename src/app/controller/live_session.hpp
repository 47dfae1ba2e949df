#pragma once
// The controller's view of a real ClientSession.
#include "app/controller/controller_session.hpp"
#include "base/executor.hpp"
#include "session/client_session.hpp"

namespace kestrune {

class LiveSession final : public ControllerSession, public std::enable_shared_from_this<LiveSession> {
  public:
    // The session for peer, with the peer's events going to it (held weakly).
    static std::shared_ptr<LiveSession> create(Executor& main, std::shared_ptr<PeerConnection> peer,
                                               HostServices services);
    static SessionFactory factory(Executor& main);

    void setPrimary(bool primary) override { session_->isPrimary = primary; }
    bool isPrimary() const override { return session_->isPrimary; }
    void replace(const std::string& by) override { session_->replace(by); }
    void close() override { session_->close(); }
    void sendWelcome() override { session_->sendWelcome(); }
    void sendKeyboardLayout(const KeyboardLayoutInfo& layout) override {
        session_->sendKeyboardLayout(layout);
    }
    void sendActiveApp(const ActiveApp& app) override { session_->sendActiveApp(app); }
    void sendHostStateIfChanged() override { session_->sendHostStateIfChanged(); }
    void sendApps(bool force) override { session_->sendApps(force); }
    void recheckFollowedWindow() override { session_->recheckFollowedWindow(); }
    void handleStream(std::optional<StreamRequest> request, bool force) override {
        session_->handleStream(std::move(request), force);
    }
    std::optional<StreamRequest> lastStreamRequest() const override { return session_->lastStreamRequest(); }
    bool watchesApps() const override { return session_->watchesApps(); }
    void tick() override { session_->tick(); }

    ClientSession& session() { return *session_; }

  private:
    std::shared_ptr<ClientSession> session_;
};

}  // namespace kestrune
