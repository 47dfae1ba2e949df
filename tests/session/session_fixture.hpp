/*
 * Builds the surroundings a ClientSession runs in: fake services gathered in HostServices, one
 * executor that the test drains, and phones that each join a fake connection, a peer and a
 * session. Input enters through receive as an encoded control frame and passes through the peer's
 * handler into the session; replies are read back from the connection by collect, sent and
 * sentMessage. The constructor seeds the fakes, fills services and only then makes the first
 * phone, because connect passes services to the session.
 */
#pragma once
// One session on a fake peer with every service faked, and the controller's hello rule, for the
// session's tests.
#include <gtest/gtest.h>

#include "base/manual_executor.hpp"
#include "fakes/fake_audio_output.hpp"
#include "fakes/fake_desktop_controls.hpp"
#include "fakes/fake_event_poster.hpp"
#include "fakes/fake_session_lock.hpp"
#include "fakes/fake_window_system.hpp"
#include "fakes/fake_workspace.hpp"
#include "remote/net_fakes.hpp"
#include "remote/network_info.hpp"
#include "session/client_session.hpp"
#include "session/fake_transport.hpp"
#include "session/session_fakes.hpp"

namespace kestrune::testing {

using namespace std::chrono_literals;

inline ControlMessage hello(bool quick, std::string name = "Ada's phone") {
    ClientHello h;
    h.deviceName = std::move(name);
    h.protocolVersion = 2;
    // Left unset for an ordinary hello rather than set to false.
    if (quick) h.isQuickAction = true;
    return control::Hello{h};
}

// One session on a fake peer with every service faked. The first connection, peer and session are
// made at once; more can be made for replacement cases.
class SessionFixture : public ::testing::Test {
  public:
    struct Phone {
        std::shared_ptr<FakeConnection> connection;
        std::shared_ptr<PeerConnection> peer;
        std::shared_ptr<ClientSession> session;
        std::vector<std::optional<ControlMessage>> messages;
        std::vector<Connection::SendCompletion> completions;
        // Shared, because onClose must count into the same number however often the Phone is
        // copied or moved.
        std::shared_ptr<int> closes = std::make_shared<int>(0);
    };

    SessionFixture() {
        workspace->running = {runningApp("org.example.Editor", "Editor", true)};
        workspace->runningIcons["org.example.Editor"] = bytesOf("png");
        workspace->installed = {{"org.example.Editor", "Editor", "/apps/editor.desktop", "1"},
                                {"org.example.Mail", "Mail", "/apps/mail.desktop", "1"}};
        // Fills three lookups per entry: for Mail, the URL gives the entry and the icon, and the
        // ID gives the URL.
        for (const auto& e : workspace->installed) {
            workspace->entriesByURL[e.url] = e;
            workspace->urlsByID[e.bundleID] = e.url;
            workspace->icons[e.url] = bytesOf("icon");
        }
        windows->screenList = {{"screen", {0, 0, 1440, 900}, {0, 0, 1440, 900}}};
        // The window in fitWindow has the same ids and rectangle, so change them together.
        windows->addWindow(5, 300, {100, 100, 800, 600});
        windows->frontmost = 300;

        services.injector = InputInjector::create(main, poster);
        services.streamer = streamer;
        services.audio = std::make_shared<SystemAudio>(audioOutput);
        services.layoutReader = std::make_shared<KeyboardLayoutReader>(
            layouts, main, LanguageCodes::fromJSON(R"({"639-3":[{"alpha_3":"eng","alpha_2":"en"}]})"));
        services.appMonitor = FrontmostAppMonitor::create(main, workspace);
        services.windowFitter = std::make_shared<WindowFitter>(windows, main);
        services.apps = AppCatalog::create(main, workspace, "org.orvellan.quorvale.host");
        services.clipboard = clipboard;
        services.workspace = workspace;
        services.hostInfo = [] {
            HostInfo info;
            info.hostID = "host";
            info.name = "Desk";
            info.canCaptureScreen = true;
            return info;
        };
        // These lambdas read the fixture's flags on every call, so a case can flip one after the
        // session exists.
        services.sharesClipboard = [this] { return sharesClipboard; };
        services.allowsScreenSharing = [this] { return allowsScreenSharing; };
        services.allowsUnlock = [this] { return allowsUnlock; };
        services.setRemoteAccess = [this](bool on) { remoteAccess.push_back(on); };
        services.status = [] { return MacStatus{}; };
        // The callback answers false whatever it is given and starts nothing.
        services.systemControls = std::make_shared<SystemControls>(
            desktop, sessionLock, [](const std::vector<std::string>&) { return false; });
        services.screenLock = ScreenLock::create(main, sessionLock, desktop);
        // The phone's connection arrives on wlan0 unless a case says otherwise; wg0 is a VPN.
        net->list = {netInterface("wlan0", InterfaceKind::wifi, {192, 168, 1, 5}),
                     netInterface("wg0", InterfaceKind::tun, {10, 6, 0, 2})};
        // The lambda shares the net object with the test, so a change to net->list is there for
        // the next call.
        services.connectionPath = [net = net](const Connection& c) { return connectionPathOf(c, *net); };
        services.isLocalHost = [net = net](std::string_view host) { return isLocal(host, *net); };
        services.capsLock = [this] { return capsLock; };
        services.isLocked = [] { return std::optional<bool>(false); };
        services.canControl = [] { return true; };
        first = connect();
    }

    // What the controller does: a session per ready peer, the hello rule and the close hook.
    Phone connect(Endpoint remote = {"192.168.1.20", 50123}, Endpoint local = {"192.168.1.5", 4000}) {
        Phone phone;
        phone.connection = std::make_shared<FakeConnection>(&main, std::move(remote));
        phone.connection->local = std::move(local);
        phone.peer = PeerConnection::make(phone.connection);
        phone.peer->start();
        // Reported while onEvent is still empty, so the session does not get the ready event; its
        // handler is set below.
        phone.connection->report(ConnectionState::ready);
        phone.session = ClientSession::create(main, phone.peer, services);
        // The peer's handler and the hello hook hold the session weakly, so neither keeps it alive
        // once the Phone and primary have let go.
        std::weak_ptr<ClientSession> weak = phone.session;
        phone.peer->onEvent = [weak](const PeerConnection::Event& e) {
            if (auto s = weak.lock()) s->handlePeerEvent(e);
        };
        phone.session->onClose = [closes = phone.closes] { ++*closes; };
        // A quick hello leaves primary as it is. After ordinary ones from A and then B, A is
        // replaced under B's name and B becomes primary; a second hello from B replaces nothing.
        phone.session->onHello = [this, weak](const std::string&, bool quick) {
            auto s = weak.lock();
            if (quick || !s) return;
            if (primary && primary != s) primary->replace(s->deviceName());
            primary = s;
            s->isPrimary = true;
        };
        return phone;
    }

    // Everything the peer was given so far, decoded, with the completions it was handed.
    static void collect(Phone& p) {
        // The number of messages is also the index of the next send to take: with 3 collected and
        // 5 sent, entries 3 and 4 are added. An undecodable payload is stored as empty, so indexes
        // keep matching the order of sending.
        while (p.messages.size() < p.connection->sentCount()) {
            auto s = p.connection->takeSent(p.messages.size());
            auto m = ControlMessage::decode(s.payload);
            p.messages.push_back(m ? std::optional<ControlMessage>(std::move(*m)) : std::nullopt);
            p.completions.push_back(std::move(s.completion));
        }
    }
    // The case names sent, in order, from index `from`.
    static std::vector<std::string> sent(Phone& p, std::size_t from = 0) {
        // To see only what one step sent, note the number of messages before it and pass that as
        // the start. An undecodable message shows as a question mark.
        collect(p);
        std::vector<std::string> names;
        for (std::size_t i = from; i < p.messages.size(); ++i)
            names.push_back(p.messages[i] ? std::string(p.messages[i]->caseName()) : "?");
        return names;
    }
    // Null when i is out of range or the payload did not decode. The pointer leads into the
    // phone's messages, so a later collect that adds entries can invalidate it.
    static const ControlMessage* sentMessage(Phone& p, std::size_t i) {
        collect(p);
        return i < p.messages.size() && p.messages[i] ? &*p.messages[i] : nullptr;
    }
    // Needs a receive outstanding on the connection. A failed assertion returns from this helper
    // only; the calling case goes on.
    static void receive(Phone& p, const ControlMessage& m) {
        ASSERT_TRUE(p.connection->receiveFrame(1, *m.encode()));
    }
    static RawInterface netInterface(std::string name, InterfaceKind kind, std::array<std::uint8_t, 4> v4) {
        RawInterface raw;
        raw.name = std::move(name);
        raw.kind = kind;
        raw.up = true;
        // The IPv4 address fills the first four bytes; any others keep their initial value.
        std::copy(v4.begin(), v4.end(), raw.address.begin());
        raw.netmask = RawInterface::Bytes{255, 255, 255, 0};
        return raw;
    }
    static int closes(const Phone& p) { return *p.closes; }
    // Fits window 5 as a stream in window mode would; true once it has a frame.
    bool fitWindow() {
        std::optional<Rect> frame;
        services.windowFitter->fit({5, 300, {100, 100, 800, 600}}, 0.5,
                                   [&](std::optional<Rect> f) { frame = f; });
        // Draining the executor lets the callback run while the local it writes to still exists.
        // If it brings no rectangle, the result is false.
        main.runUntilIdle();
        return frame.has_value();
    }

    // Declared first, so it is destroyed after the sessions, peers and services that were given
    // it.
    ManualExecutor main;
    std::shared_ptr<FakeEventPoster> poster = std::make_shared<FakeEventPoster>();
    std::shared_ptr<FakeSessionStreamer> streamer = std::make_shared<FakeSessionStreamer>();
    std::shared_ptr<FakeAudioOutput> audioOutput = std::make_shared<FakeAudioOutput>();
    std::shared_ptr<FakeLayoutSource> layouts = std::make_shared<FakeLayoutSource>();
    std::shared_ptr<FakeWorkspace> workspace = std::make_shared<FakeWorkspace>();
    std::shared_ptr<FakeWindowSystem> windows = std::make_shared<FakeWindowSystem>();
    std::shared_ptr<FakeClipboard> clipboard = std::make_shared<FakeClipboard>();
    std::shared_ptr<FakeDesktopControls> desktop = std::make_shared<FakeDesktopControls>();
    std::shared_ptr<FakeSessionLock> sessionLock = std::make_shared<FakeSessionLock>();
    std::shared_ptr<FakeNetSource> net = std::make_shared<FakeNetSource>();
    bool allowsUnlock = true;
    std::vector<bool> remoteAccess;
    bool sharesClipboard = true;
    bool allowsScreenSharing = true;
    bool capsLock = false;
    HostServices services;
    // A strong reference: the primary session can outlive its Phone until another hello takes
    // over.
    std::shared_ptr<ClientSession> primary;
    std::vector<Phone> extra;  // phones a case made that must outlive it
    // Declared last and so destroyed first, while the services, fakes and flags are still there.
    Phone first;
};

}  // namespace kestrune::testing
