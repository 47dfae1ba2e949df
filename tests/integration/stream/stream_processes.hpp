#pragma once
// The processes of a stream test: the stream host on a private display (and PulseAudio), the test
// phone run against it, and its JSON report.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/child_process.hpp"
#include "support/key_file.hpp"

namespace kestrune::testing {

inline const std::string kStreamKey = "8f1e2d3c4b5a69788796a5b4c3d2e1f00f1e2d3c4b5a69788796a5b4c3d2e1f0";

class StreamHostProcess {
  public:
    explicit StreamHostProcess(SpawnOptions options, const std::string& preset = "superfast") {
        options.stdoutPath = dir_.file("out");
        options.stderrPath = dir_.file("err");
        process_ = ChildProcess(
            {KESTRUNE_STREAMHOST, "--key-file", writeKeyFile(dir_.file("key"), kStreamKey), "--preset",
             preset, "--summary", dir_.file("summary"), "--trace", dir_.file("trace")},
            options);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (port_ == 0 && std::chrono::steady_clock::now() < deadline) {
            std::ifstream in(dir_.file("out"));
            std::string word;
            if (in >> word >> port_ && word == "listening") break;
            port_ = 0;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    int port() const { return port_; }
    // Ends the host (SIGTERM) and returns its summary.
    nlohmann::json stop() {
        process_.stop(std::chrono::milliseconds(10'000));
        std::ifstream in(dir_.file("summary"));
        return nlohmann::json::parse(in, nullptr, false);
    }
    // One JSON object per 100 ms: t, bitRate, framesInFlight, skipped, captured.
    std::vector<nlohmann::json> trace() const {
        std::vector<nlohmann::json> out;
        std::ifstream in(dir_.file("trace"));
        for (std::string line; std::getline(in, line);) {
            auto j = nlohmann::json::parse(line, nullptr, false);
            if (!j.is_discarded()) out.push_back(std::move(j));
        }
        return out;
    }
    std::string log() const {
        std::ifstream in(dir_.file("err"));
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

  private:
    TempDir dir_;
    ChildProcess process_;
    int port_ = 0;
};

// Runs the test phone's stream command; its report, or a discarded value when it printed none.
inline nlohmann::json runPhone(int port, std::vector<std::string> extra, double seconds) {
    TempDir keyDir;
    std::vector<std::string> argv{KESTRUNE_TESTPHONE, "stream",
                                  "--host",           "127.0.0.1",
                                  "--port",           std::to_string(port),
                                  "--key-file",       writeKeyFile(keyDir.file("key"), kStreamKey),
                                  "--seconds",        std::to_string(seconds)};
    argv.insert(argv.end(), extra.begin(), extra.end());
    SpawnOptions o;
    o.stderrPath = "/dev/stderr";
    const auto result = runCommand(argv, o, std::chrono::seconds(static_cast<int>(seconds) + 30));
    return nlohmann::json::parse(result.output, nullptr, false);
}

}  // namespace kestrune::testing
