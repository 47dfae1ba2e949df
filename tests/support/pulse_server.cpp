/*
 * Runs a pulseaudio daemon whose socket, home and runtime directory all lie in one TempDir, and
 * plays sine tones into its null sink. The constructor returns once pactl sees the sink as the
 * default, or leaves the reason in error_. Clients find the daemon through spawnOptions(); both
 * ways of playing a tone take their WAV from toneFile() and hand it to paplay.
 */
#include "support/pulse_server.hpp"

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <thread>

namespace kestrune::testing {

PulseServer::PulseServer(const PulseServerOptions& options) : sinkName_(options.sinkName) {
    if (!haveProgram("pulseaudio") || !haveProgram("pactl")) {
        error_ = "pulseaudio or pactl is not installed";
        return;
    }
    std::filesystem::create_directories(dir_.file("home"));
    std::filesystem::create_directories(dir_.file("run"));
    ::chmod(dir_.file("run").c_str(), 0700);
    socketPath_ = dir_.file("pulse.sock");
    server_ = "unix:" + socketPath_;

    SpawnOptions spawn = spawnOptions();
    spawn.env.erase("PULSE_SERVER");  // the daemon must not try to reach itself
    // unsetEnv only strips inherited variables, and env entries are added after that. So
    // PULSE_SERVER has to go from both places.
    spawn.unsetEnv = {"PULSE_SERVER", "DBUS_SESSION_BUS_ADDRESS"};
    spawn.stderrPath = dir_.file("pulse.log");
    // With -n no default configuration is loaded, so the two modules given here are all the daemon
    // starts with. A negative idle time keeps it alive while no client is connected.
    process_ = ChildProcess({"pulseaudio", "-n", "--daemonize=no", "--system=false", "--exit-idle-time=-1",
                             "--use-pid-file=false", "--log-target=stderr",
                             "--load=module-native-protocol-unix auth-anonymous=1 socket=" + socketPath_,
                             "--load=module-null-sink sink_name=" + sinkName_ + " rate=48000 channels=2"},
                            spawn);
    // Ready when pactl answers and names the null sink as the default.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (std::chrono::steady_clock::now() < deadline) {
        auto r = runCommand({"pactl", "info"}, spawnOptions(), std::chrono::seconds(5));
        if (r.status == 0 && r.output.find("Default Sink: " + sinkName_) != std::string::npos) return;
        // A daemon that has already ended will not answer, so the rest of the fifteen seconds is
        // not waited out.
        if (!process_.running()) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    error_ = "pulseaudio did not start (log: " + dir_.file("pulse.log") + ")";
    process_.stop();
}

PulseServer::~PulseServer() {
    process_.stop();
}

SpawnOptions PulseServer::spawnOptions() const {
    SpawnOptions o;
    o.env["PULSE_SERVER"] = server_;
    o.env["HOME"] = dir_.file("home");
    o.env["XDG_RUNTIME_DIR"] = dir_.file("run");
    o.unsetEnv = {"DBUS_SESSION_BUS_ADDRESS"};
    return o;
}

std::string PulseServer::toneFile(double hz, double seconds) const {
    // The name carries whole hertz and milliseconds: 440 Hz for 1.5 seconds is tone-440-1500.wav.
    // A later request for the same name reuses the file.
    const std::string path = dir_.file("tone-" + std::to_string(static_cast<int>(hz)) + "-" +
                                       std::to_string(static_cast<int>(seconds * 1000)) + ".wav");
    if (std::filesystem::exists(path)) return path;
    auto r = runCommand({"sox", "-q", "-n", "-r", "48000", "-c", "2", "-b", "16", path, "synth",
                         std::to_string(seconds), "sine", std::to_string(hz), "vol", "0.5"});
    return r.status == 0 ? path : std::string();
}

bool PulseServer::playTone(double hz, double seconds) const {
    const auto file = toneFile(hz, seconds);
    if (file.empty()) return false;
    // The limit is the tone's length plus ten seconds, so a tone of 2.5 seconds gets 12500 ms.
    auto r = runCommand({"paplay", "-d", sinkName_, file}, spawnOptions(),
                        std::chrono::milliseconds(static_cast<int>(seconds * 1000) + 10'000));
    return r.status == 0;
}

ChildProcess PulseServer::startTone(double hz, double seconds) const {
    const auto file = toneFile(hz, seconds);
    // A default ChildProcess has no pid, so started() is false and dropping it does nothing.
    if (file.empty()) return {};
    return ChildProcess({"paplay", "-d", sinkName_, file}, spawnOptions());
}

}  // namespace kestrune::testing
