#pragma once
// One phone on the session listener, from its ready connection until it closes: waits for hello,
// answers with welcome, becomes the primary session or stays a quick action, pushes the host state,
// shares the clipboard both ways and serves the app list, icons and app actions. Main executor only;
// the controller owns it and installs handlePeerEvent on its peer.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/executor.hpp"
#include "protocol/control_message.hpp"
#include "session/host_services.hpp"
#include "session/peer_connection.hpp"

namespace kestrune {

// Whether types holds one equal to type.
bool pasteboardTypesContain(std::string_view type, const std::vector<std::string>& types);

class ClientSession final : public std::enable_shared_from_this<ClientSession> {
  public:
    static constexpr std::size_t kClipboardLimit = 262'144;  // UTF-8 bytes; exactly this many is sent
    static constexpr Duration kReplacedCloseLimit = std::chrono::seconds(1);
    static constexpr std::size_t kIconRequestLimit = 400;
    static constexpr std::size_t kIconBatch = 12;
    static constexpr Duration kIconBatchPause = std::chrono::milliseconds(30);
    static constexpr Duration kNewWindowDelay = std::chrono::milliseconds(350);
    static constexpr double kUnreadableVolume = 0.5;
    static constexpr Duration kConfineDelay = std::chrono::milliseconds(600);
    static constexpr Duration kFrontRecheckDelay = std::chrono::milliseconds(300);
    static constexpr Duration kRestartDelay = std::chrono::seconds(1);
    static constexpr int kMaxUnexpectedStops = 2;
    static constexpr double kMoveTolerance = 2;  // points of size change that still count as a move
    static constexpr Duration kPointerReportDelay = std::chrono::milliseconds(80);
    static constexpr Duration kSystemActionFollowUp = std::chrono::milliseconds(150);
    // UTF-8 bytes of one typeText message that are typed; the rest is dropped.
    static constexpr std::size_t kTypedTextLimit = 65'536;

    struct FollowedWindow {
        std::uint32_t id = 0;
        Rect frame;
        bool operator==(const FollowedWindow&) const = default;
    };

    // Clipboard content of these types is never shared (concealed, auto-generated, transient, remote).
    static const std::vector<std::string>& skippedClipboardTypes();

    static std::shared_ptr<ClientSession> create(Executor& main, std::shared_ptr<PeerConnection> peer,
                                                 HostServices services);
    ~ClientSession();
    ClientSession(const ClientSession&) = delete;
    ClientSession& operator=(const ClientSession&) = delete;

    // Every hello: the cleaned device name and whether it was a quick action.
    std::function<void(const std::string& deviceName, bool isQuickAction)> onHello;
    std::function<void()> onClose;

    // Set to true only by the controller; cleared by replace.
    bool isPrimary = false;

    // The peer's events; the controller installs this holding the session weakly.
    void handlePeerEvent(const PeerConnection::Event& event);
    // Gates and dispatches one message.
    void handle(ControlMessage message);

    // On the previous primary when another phone says hello: it is told, then closed at the send's
    // completion or at the latest kReplacedCloseLimit later. Its input, confinement, fitted windows
    // and stream are let go here, before the new phone becomes primary.
    void replace(const std::string& by);
    // Idempotent; onClose runs once.
    void close();

    void sendWelcome();
    void sendKeyboardLayout(const KeyboardLayoutInfo& layout);
    void sendActiveApp(const ActiveApp& app);
    // Reads the host state from caches and sends it when it differs from the last one sent.
    void sendHostStateIfChanged();
    void sendApps(bool force);
    void pollPasteboard();
    void sendAppIcons(std::vector<std::string> bundleIDs);
    void performAppAction(const std::string& bundleID, AppAction action);
    // The controller's once-a-second duties for this session.
    void tick();
    // Stream control: applies the phone's request (or, forced, the last one again).
    void handleStream(std::optional<StreamRequest> request, bool force);
    // The streamer's hook while this session is the primary that said hello last; also a start that
    // failed inside the streamer.
    void streamStoppedUnexpectedly();
    // The tick's look at the followed window, and the controller's when the front app changed.
    void checkFollowedWindow();
    void recheckFollowedWindow();

    HostState readHostState() const;

    // The phone is on this computer's local network: the connection runs over Ethernet or Wi-Fi (no
    // tunnel) and the peer's address is local.
    bool isOnLocalNetwork();
    void schedulePointerReport();
    // The unlock task: the only holder of the password.
    void performUnlock(SecureString password);

    PeerConnection& peer() { return *peer_; }
    const HostServices& services() const { return services_; }
    bool isClosed() const { return isClosed_; }
    bool saidHello() const { return saidHello_; }
    const std::optional<HostState>& lastHostState() const { return lastHostState_; }
    std::int64_t lastPasteboardChange() const { return lastPasteboardChange_; }
    const std::optional<std::string>& lastClipboardText() const { return lastClipboardText_; }
    bool watchesApps() const { return watchesApps_; }
    std::int64_t appTicks() const { return appTicks_; }
    const std::string& deviceName() const { return deviceName_; }
    const std::optional<StreamRequest>& lastStreamRequest() const { return lastStreamRequest_; }
    bool isStreaming() const { return isStreaming_; }
    int unexpectedStops() const { return unexpectedStops_; }
    const std::optional<FollowedWindow>& followedWindow() const { return followedWindow_; }
    const std::optional<Point>& lastPointerReport() const { return lastPointerReport_; }

    ClientSession(Executor& main, std::shared_ptr<PeerConnection> peer,
                  HostServices services);  // use create()

  private:
    struct Dispatch;
    friend struct Dispatch;

    void handleHello(const ClientHello& hello);
    // Input and actions (client_session_input.cpp).
    void pointerMove(double dx, double dy);
    void pointerPlace(double x, double y, bool tap);
    void scroll(const ScrollEvent& event);
    void typeText(const std::string& text);
    void performSystemAction(const SystemAction& action);
    void setVolume(double value);
    void sendStatus();
    void unlock(SecureString password);
    void setRemoteAccess(bool on);
    void sendPointerReport();
    void receiveClipboard(const std::string& text);
    void requestApps();
    void requestAppIcons(const std::vector<std::string>& bundleIDs);
    void sendIconBatch(std::shared_ptr<std::vector<std::string>> ids, std::size_t from);
    void finishPasteboardRead(ClipboardRead read);
    void cleanUpPrimary();
    void startStream(const StreamRequest& request);
    void stopFollowing();
    // Fits the front window to the request's shape, then calls then (also when there is none).
    void followFrontWindow(const StreamRequest& request, std::function<void()> then);
    void confinePointerToCapture();
    TimedMediaSink mediaSink();
    void send(const ControlMessage& message, PeerConnection::Completion completion = {});

    Executor& main_;
    std::shared_ptr<PeerConnection> peer_;
    HostServices services_;
    std::string deviceName_;
    std::optional<HostState> lastHostState_;
    bool isClosed_ = false;
    bool saidHello_ = false;
    TaskHandle pointerReport_;
    std::optional<Point> lastPointerReport_;
    std::int64_t lastPasteboardChange_ = 0;
    std::optional<std::string> lastClipboardText_;
    bool readingPasteboard_ = false;
    bool watchesApps_ = false;
    std::optional<std::vector<MacApp>> lastSentApps_;
    std::int64_t appTicks_ = 0;
    TaskHandle replacedClose_;
    std::optional<StreamRequest> lastStreamRequest_;
    bool isStreaming_ = false;
    int unexpectedStops_ = 0;
    std::optional<FollowedWindow> followedWindow_;
    // Counts applied requests: a start that answers after a newer one was applied is not its own.
    std::int64_t streamGeneration_ = 0;
};

}  // namespace kestrune
