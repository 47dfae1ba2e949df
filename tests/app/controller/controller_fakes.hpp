/*
 * Replaces the controller's surroundings with objects that a test steers and inspects. Calls with
 * an effect append a line of text to the log, while plain getters mostly return a public field
 * that the test sets, without logging. Callbacks passed in, such as the pairing answer or the end
 * of a shutdown, are stored and not run, so the test picks the moment. The log is held by
 * reference and must outlive the fakes. Tests compare the lines literally, so their wording and
 * spacing are part of the contract.
 */
#pragma once
// A fake for every port of the controller, each recording its calls into one shared log, so the
// start-up order and each setter's side effects read as one sequence.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/controller/controller_session.hpp"
#include "app/controller/host_ports.hpp"
#include "app/settings/settings_store.hpp"
#include "fakes/call_log.hpp"
#include "pairing/pairing_confirmation.hpp"

namespace kestrune::testing {

// Opens no sockets. The handlers a real listener would call, such as onClient, are called directly
// by the tests.
class FakeServer final : public ControllerServer {
  public:
    explicit FakeServer(CallLog& log) : log_(log) {}
    void start(const HostIdentity& identity, const std::string& hostName) override {
        log_.add("server.start " + identity.hostID + " " + hostName);
    }
    void startPairing(const std::string& code, const std::string& hostID,
                      const std::string& hostName) override {
        log_.add("server.startPairing " + code + " " + hostID + " " + hostName);
        // The pairing port is there as soon as pairing starts and goes away in stopPairing().
        // Starting again without a stop, as a renewed code does, leaves it at 5000.
        pairingPort_ = 5000;
    }
    void stopPairing() override {
        log_.add("server.stopPairing");
        pairingPort_.reset();
    }
    std::uint16_t port() const override { return port_; }
    std::optional<std::uint16_t> pairingPort() const override { return pairingPort_; }
    // start() does not touch this, so the port reads 0 until a test sets it.
    std::uint16_t port_ = 0;
    std::optional<std::uint16_t> pairingPort_;

  private:
    CallLog& log_;
};

// A session without a connection. Its name prefixes each entry, so several sessions in one log can
// be told apart, as in "s1.tick" and "s2.tick".
class FakeSession final : public ControllerSession {
  public:
    FakeSession(CallLog& log, std::string name, HostServices given)
        : services(std::move(given)), log_(log), name_(std::move(name)) {}

    void setPrimary(bool primary) override {
        primary_ = primary;
        log_.add(name_ + ".setPrimary " + (primary ? "true" : "false"));
    }
    bool isPrimary() const override { return primary_; }
    void replace(const std::string& by) override {
        // A replaced session stops being primary by itself, without a setPrimary entry in the log.
        primary_ = false;
        log_.add(name_ + ".replace " + by);
    }
    void close() override { log_.add(name_ + ".close"); }
    void sendWelcome() override { log_.add(name_ + ".sendWelcome"); }
    void sendKeyboardLayout(const KeyboardLayoutInfo& layout) override {
        log_.add(name_ + ".sendKeyboardLayout " + layout.name);
    }
    void sendActiveApp(const ActiveApp& app) override { log_.add(name_ + ".sendActiveApp " + app.bundleID); }
    void sendHostStateIfChanged() override { log_.add(name_ + ".sendHostStateIfChanged"); }
    void sendApps(bool force) override { log_.add(name_ + ".sendApps " + (force ? "true" : "false")); }
    void recheckFollowedWindow() override { log_.add(name_ + ".recheckFollowedWindow"); }
    void handleStream(std::optional<StreamRequest> request, bool force) override {
        // Of the request only the width is logged: a forced 1920-pixel request gives
        // "s1.handleStream 1920 force", a missing one "s1.handleStream none". The request is not
        // kept, so lastStreamRequest() still returns what the test put into lastRequest.
        log_.add(name_ + ".handleStream " + (request ? std::to_string(request->maxPixelWidth) : "none") +
                 (force ? " force" : ""));
    }
    std::optional<StreamRequest> lastStreamRequest() const override { return lastRequest; }
    bool watchesApps() const override { return watches; }
    void tick() override { log_.add(name_ + ".tick"); }

    // What the phone does.
    void hello(const std::string& device, bool quick = false) {
        // Calls a copy of the handler, so the handler may replace or clear onHello while it runs
        // without destroying the function being executed. With no handler set nothing happens;
        // closed() works the same way.
        if (auto h = onHello) h(device, quick);
    }
    void closed() {
        if (auto h = onClose) h();
    }

    // The services the controller handed to this session, open for a test to look at.
    HostServices services;
    std::optional<StreamRequest> lastRequest;
    bool watches = false;

  private:
    CallLog& log_;
    std::string name_;
    bool primary_ = false;
};

// Keeps settings in memory. Reads are logged as well as writes, so an extra read changes the
// sequence a test compares.
class FakeSettings final : public SettingsStore {
  public:
    explicit FakeSettings(CallLog& log) : log_(log) {}
    std::optional<nlohmann::json> value(const std::string& key) const override {
        log_.add("settings.read " + key);
        const auto found = values.find(key);
        // A missing key gives nullopt, whereas a stored JSON null comes back as a value. The read
        // is logged in both cases.
        if (found == values.end()) return std::nullopt;
        return found->second;
    }
    void setValue(const std::string& key, nlohmann::json value) override {
        // The value is dumped for the log before the next line moves it away.
        log_.add("settings.write " + key + "=" + value.dump());
        values[key] = std::move(value);
    }
    // Tests fill and check this map directly, which leaves no entry in the log.
    std::map<std::string, nlohmann::json> values;

  private:
    CallLog& log_;
};

class FakePowerKeeper final : public PowerKeeper {
  public:
    explicit FakePowerKeeper(CallLog& log) : log_(log) {}
    void setEnabled(bool enabled) override {
        log_.add(std::string("keepAwake.isEnabled ") + (enabled ? "true" : "false"));
    }
    // Only logs. pluggedIn changes when the test changes it, so a test can set a new power state
    // between two polls.
    void update() override { log_.add("keepAwake.update"); }
    bool isPluggedIn() const override { return pluggedIn; }
    bool pluggedIn = false;

  private:
    CallLog& log_;
};

class FakeRemoteAccess final : public RemoteAccessPort {
  public:
    FakeRemoteAccess(CallLog& log, RemoteAccessOwner given) : owner(std::move(given)), log_(log) {
        // Logged from the constructor, so the log also shows at which point of the start-up the
        // controller makes this port.
        log_.add("remoteAccess.create");
    }
    std::vector<HostAddress> sharedAddresses() const override { return addresses; }
    RemoteAccessInfo remoteAccessInfo() const override { return info; }
    void refreshSharedAddresses(bool force) override {
        log_.add(std::string("remoteAccess.refreshSharedAddresses") + (force ? " force" : ""));
    }
    void refreshTailscaleAddress() override { log_.add("remoteAccess.refreshTailscaleAddress"); }
    void serverPortChanged() override { log_.add("remoteAccess.serverPortChanged"); }
    void applyRemoteAccess() override { log_.add("remoteAccess.apply"); }
    void terminate(std::function<void()> done) override {
        log_.add("remoteAccess.terminate");
        // The shutdown stays pending until the test calls released. A second terminate() would
        // replace the first callback.
        released = std::move(done);
    }
    PortMappingState remoteAccessState() const override { return state; }
    IPv6Reachability ipv6Reachability() const override { return v6; }
    std::optional<std::string> tailscaleAddress() const override { return tailscale; }

    // What the controller gave this port for calling back; a test can use it to play events from
    // the remote access side.
    RemoteAccessOwner owner;
    std::vector<HostAddress> addresses;
    RemoteAccessInfo info;
    PortMappingState state;
    IPv6Reachability v6;
    std::optional<std::string> tailscale;
    std::function<void()> released;

  private:
    CallLog& log_;
};

// Returns fixed readings. Only the CPU sample and the now-playing query are logged, so the other
// getters can be called any number of times without disturbing a compared sequence.
class FakeStatus final : public StatusSources {
  public:
    explicit FakeStatus(CallLog& log) : log_(log) {}
    std::optional<BatteryState> battery() override { return batteryState; }
    double sampleCPU() override {
        log_.add("cpu.sample");
        return 0.25;
    }
    double memoryUsage() override { return 0.5; }
    HostCapabilities capabilities() override { return {true, true, false}; }
    MacModel model() override { return {"ThinkPad", MacModel::Kind::laptop}; }
    std::optional<std::string> frontmostAppName() override { return frontmost; }
    std::optional<MacStatus::NowPlaying> nowPlaying() override {
        log_.add("nowPlaying.refresh");
        // Nothing is ever playing; the log entry is the only trace of the query.
        return std::nullopt;
    }
    std::optional<BatteryState> batteryState;
    std::optional<std::string> frontmost;

  private:
    CallLog& log_;
};

// Asking for a permission or opening its settings grants nothing. A test changes granted itself,
// and the controller learns of it at its next read().
class FakePermissions final : public PermissionReader {
  public:
    explicit FakePermissions(CallLog& log) : log_(log) {}
    PermissionSet read() override {
        log_.add("permissions.read");
        return granted;
    }
    void openSettings(Permission p) override { log_.add("permissions.openSettings " + name(p)); }
    void request(Permission p) override { log_.add("permissions.request " + name(p)); }
    static std::string name(Permission p) {
        // Indexed by the enum's numeric value, so the names must keep the order of Permission, and
        // a new permission needs a name here or the index runs past the array.
        constexpr const char* names[] = {"accessibility", "screenRecording", "localNetwork"};
        return names[static_cast<int>(p)];
    }
    PermissionSet granted;

  private:
    CallLog& log_;
};

class FakeConfirmation final : public PairingConfirmation {
  public:
    explicit FakeConfirmation(CallLog& log) : log_(log) {}
    void show(const PendingPairing& pairing, Answer a) override {
        log_.add("confirmation.show " + pairing.deviceName + " " + pairing.code);
        // Kept so that the test can play the user, with answer(true) for Allow. hide() leaves it
        // in place.
        answer = std::move(a);
    }
    void hide() override { log_.add("confirmation.hide"); }
    Answer answer;

  private:
    CallLog& log_;
};

// Serves for more than one panel; the name given at construction tells their entries apart, as in
// "codePanel.show" and "permissionGuide.show".
class FakePanel final : public HostPanel {
  public:
    FakePanel(CallLog& log, std::string name) : log_(log), name_(std::move(name)) {}
    void show() override { log_.add(name_ + ".show"); }
    void close() override { log_.add(name_ + ".close"); }

  private:
    CallLog& log_;
    std::string name_;
};

class FakeLoginItem final : public LoginItemSetup {
  public:
    explicit FakeLoginItem(CallLog& log) : log_(log) {}
    void setUpOnce() override { log_.add("loginItem.setUpOnce"); }

  private:
    CallLog& log_;
};

}  // namespace kestrune::testing
