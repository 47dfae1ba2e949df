#pragma once
// A private PulseAudio server for one test: `pulseaudio -n --daemonize=no` with a null sink as the
// default sink (its monitor the default source), on a unix socket in a TempDir, with HOME and
// XDG_RUNTIME_DIR there too. Ended by pid when it goes away.
#include <string>

#include "support/child_process.hpp"

namespace kestrune::testing {

struct PulseServerOptions {
    std::string sinkName = "test";
};

class PulseServer {
  public:
    explicit PulseServer(const PulseServerOptions& options = {});
    ~PulseServer();
    PulseServer(const PulseServer&) = delete;
    PulseServer& operator=(const PulseServer&) = delete;

    bool ok() const { return error_.empty(); }
    const std::string& error() const { return error_; }
    // "unix:/tmp/.../pulse/native", for PULSE_SERVER or pa_context_connect.
    const std::string& server() const { return server_; }
    const std::string& sinkName() const { return sinkName_; }
    std::string monitorSource() const { return sinkName_ + ".monitor"; }
    // Environment for clients (pactl, paplay, parec): PULSE_SERVER, HOME and XDG_RUNTIME_DIR.
    SpawnOptions spawnOptions() const;
    // A 16-bit stereo 48 kHz WAV of a sine tone (made once with sox), empty when sox failed.
    std::string toneFile(double hz, double seconds) const;
    // Plays a sine tone of the given frequency and length into the null sink (blocks until done).
    bool playTone(double hz, double seconds) const;
    // Starts playing a tone with paplay and returns the player (not started when the tone
    // could not be made); dropping it ends the player.
    ChildProcess startTone(double hz, double seconds) const;

  private:
    TempDir dir_;
    ChildProcess process_;
    std::string socketPath_;
    std::string server_;
    std::string sinkName_;
    std::string error_;
};

#define KESTRUNE_REQUIRE_PULSE(pulse)                                                    \
    do {                                                                                 \
        if (!(pulse).ok()) GTEST_SKIP() << "no private PulseAudio: " << (pulse).error(); \
    } while (0)

}  // namespace kestrune::testing
