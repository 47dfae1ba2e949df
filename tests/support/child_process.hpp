#pragma once
// A process a test started, ended by its pid when the object goes away. Arguments are a fixed
// vector: no shell ever sees them.
#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kestrune::testing {

struct SpawnOptions {
    std::map<std::string, std::string> env;  // added to (or replacing in) the test's environment
    std::vector<std::string> unsetEnv;
    std::optional<std::string> stdinPath;   // default: /dev/null
    std::optional<std::string> stdoutPath;  // default: /dev/null
    std::optional<std::string> stderrPath;  // default: /dev/null
    std::vector<int> keepFds;               // descriptors passed on to the child as they are
    bool newSession = true;                 // own process group, so stop() ends its children too
};

class ChildProcess {
  public:
    ChildProcess() = default;
    ChildProcess(const std::vector<std::string>& argv, const SpawnOptions& options = {});
    ~ChildProcess();
    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&& other) noexcept;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    bool running();
    // SIGTERM, then SIGKILL after grace; returns the exit status (or -signal).
    int stop(std::chrono::milliseconds grace = std::chrono::milliseconds(2000));
    // Waits for the process to end by itself; nullopt on time-out.
    std::optional<int> wait(std::chrono::milliseconds timeout);

  private:
    pid_t pid_ = -1;
    bool ownGroup_ = false;
    std::optional<int> status_;
};

// Runs a command to completion and returns its exit status and standard output.
struct RunResult {
    int status = -1;
    std::string output;
};
RunResult runCommand(const std::vector<std::string>& argv, const SpawnOptions& options = {},
                     std::chrono::milliseconds timeout = std::chrono::seconds(30));

// Whether a program is on the PATH (tests that need it skip with a clear reason otherwise).
bool haveProgram(const std::string& name);

// What a file holds; empty when it cannot be read (a tool's output file it has not written yet).
std::string readFile(const std::string& path);

// The port a test host announces in the first line of its output, "listening PORT"; 0 when the host
// ended or timeout passed first.
int announcedListeningPort(ChildProcess& host, const std::string& stdoutPath,
                           std::chrono::milliseconds timeout);

// A fresh directory under /tmp, removed with everything in it when the object goes away.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

}  // namespace kestrune::testing
