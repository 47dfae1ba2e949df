/*
 * Starts programs with fork and exec, collects their status with waitpid and ends them with
 * signals; the helpers below build on that. running() is where a child is reaped and its decoded
 * status stored; wait() polls it, and stop() uses both before giving up the pid. runCommand shows
 * the whole path: a TempDir takes the output, a ChildProcess runs the program, and wait() or, on
 * time-out, stop() yields the status.
 */
#include "support/child_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace kestrune::testing {
namespace {

// Folds a waitpid status into one number: an exit with code 3 gives 3, a death by SIGKILL gives
// -9.
int decodeStatus(int raw) {
    if (WIFEXITED(raw)) return WEXITSTATUS(raw);
    if (WIFSIGNALED(raw)) return -WTERMSIG(raw);
    return -1;
}

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const SpawnOptions& options) {
    if (argv.empty()) throw std::invalid_argument("empty argv");
    // Build everything before fork: only async-signal-safe calls run in the child.
    std::vector<std::string> envStrings;
    // Names are cut at the first '=', so "A=b=c" is the variable A. Inherited entries that
    // options.env sets again are dropped here, which leaves one entry per name. A name in both env
    // and unsetEnv ends up set, because env is appended afterwards.
    for (char** e = environ; *e; ++e) {
        std::string entry(*e);
        const auto name = entry.substr(0, entry.find('='));
        bool drop = options.env.count(name) > 0;
        for (const auto& u : options.unsetEnv) drop = drop || u == name;
        if (!drop) envStrings.push_back(entry);
    }
    for (const auto& [k, v] : options.env) envStrings.push_back(k + "=" + v);
    // envp and argp point into the strings of envStrings and args, so neither vector may change
    // once the pointers are taken. exec finds the end of each list by its null pointer.
    std::vector<char*> envp;
    for (auto& s : envStrings) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<std::string> args = argv;
    std::vector<char*> argp;
    for (auto& a : args) argp.push_back(a.data());
    argp.push_back(nullptr);
    const std::string input = options.stdinPath.value_or("/dev/null");
    const std::string out = options.stdoutPath.value_or("/dev/null");
    const std::string err = options.stderrPath.value_or("/dev/null");

    const pid_t parent = ::getpid();
    pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        // The new group's id equals the child's pid, which is what lets stop() signal the whole
        // group as -pid_.
        if (options.newSession) ::setsid();
        // A test that crashes or is killed by its time-out must not leave its servers behind.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // If the parent died before prctl took effect, no death signal would ever come; the
        // changed parent pid gives that away.
        if (::getppid() != parent) ::_exit(127);
        int in = ::open(input.c_str(), O_RDONLY);
        // Appending lets stdout and stderr name the same file without overwriting each other; it
        // also keeps what the file already held.
        int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        if (in >= 0) ::dup2(in, 0);
        if (o >= 0) ::dup2(o, 1);
        if (e >= 0) ::dup2(e, 2);
        // The flag is cleared in the child's copy only, so the test's own descriptors stay
        // close-on-exec for other children.
        for (int fd : options.keepFds) {
            int flags = ::fcntl(fd, F_GETFD);
            if (flags >= 0) ::fcntl(fd, F_SETFD, flags & ~FD_CLOEXEC);
        }
        // A blocked signal mask and an ignored SIGPIPE both survive exec, so the program would
        // otherwise inherit the test's settings.
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::signal(SIGPIPE, SIG_DFL);
        ::execvpe(argp[0], argp.data(), envp.data());
        ::_exit(127);
    }
    // A failed exec is not reported here: it shows up later as exit status 127.
    pid_ = pid;
    ownGroup_ = options.newSession;
}

ChildProcess::~ChildProcess() {
    if (pid_ > 0) stop();
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(other.pid_), ownGroup_(other.ownGroup_), status_(other.status_) {
    // Without this the moved-from object's destructor would stop the process that now belongs
    // here.
    other.pid_ = -1;
}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
    if (this != &other) {
        // A process already held is ended first, since overwriting its pid would leave nobody to
        // reap it.
        if (pid_ > 0) stop();
        pid_ = other.pid_;
        ownGroup_ = other.ownGroup_;
        status_ = other.status_;
        other.pid_ = -1;
    }
    return *this;
}

bool ChildProcess::running() {
    // Once reaped, a pid may be reused by the system, so a stored status must keep waitpid from
    // being asked again.
    if (pid_ <= 0 || status_) return false;
    int raw = 0;
    if (::waitpid(pid_, &raw, WNOHANG) == pid_) {
        status_ = decodeStatus(raw);
        return false;
    }
    return true;
}

std::optional<int> ChildProcess::wait(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (running()) {
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return status_;
}

int ChildProcess::stop(std::chrono::milliseconds grace) {
    if (pid_ <= 0) return -1;
    if (running()) {
        // Our own process group only: the child was made its leader by setsid.
        ownGroup_ ? ::kill(-pid_, SIGTERM) : ::kill(pid_, SIGTERM);
        if (!wait(grace)) {
            ownGroup_ ? ::kill(-pid_, SIGKILL) : ::kill(pid_, SIGKILL);
            wait(std::chrono::seconds(5));
        }
    } else if (ownGroup_) {
        ::kill(-pid_, SIGKILL);  // children left behind in the group
    }
    // The status is still empty if the process could not be reaped even after SIGKILL. Clearing
    // pid_ makes a second stop() return -1 without signalling anything.
    const int result = status_.value_or(-1);
    pid_ = -1;
    return result;
}

RunResult runCommand(const std::vector<std::string>& argv, const SpawnOptions& options,
                     std::chrono::milliseconds timeout) {
    // Declared before the child, so it is destroyed after it and the output file's directory
    // outlives the process.
    TempDir dir;
    SpawnOptions o = options;
    if (!o.stdoutPath) o.stdoutPath = dir.file("out");
    ChildProcess child(argv, o);
    RunResult result;
    auto status = child.wait(timeout);
    result.status = status ? *status : child.stop();
    // This looks at the caller's options because o has a path by now in either case. A caller who
    // chose the file reads it there, and output stays empty.
    if (!options.stdoutPath) {
        std::ifstream in(dir.file("out"));
        std::stringstream ss;
        ss << in.rdbuf();
        result.output = ss.str();
    }
    return result;
}

std::string readFile(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

bool haveProgram(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::stringstream ss(path ? path : "/usr/bin:/bin");
    std::string dir;
    while (std::getline(ss, dir, ':')) {
        if (::access((dir + "/" + name).c_str(), X_OK) == 0) return true;
    }
    return false;
}

TempDir::TempDir() {
    // mkdtemp writes the final name over the X's, so this must be a writable array.
    char templ[] = "/tmp/kestrune-test-XXXXXX";
    if (!::mkdtemp(templ)) throw std::runtime_error("mkdtemp failed");
    path_ = templ;
}

TempDir::~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

int announcedListeningPort(ChildProcess& host, const std::string& stdoutPath,
                           std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // Opened afresh each round, so a file that does not exist yet or is still empty is simply
        // tried again.
        std::ifstream in(stdoutPath);
        std::string word;
        int port = 0;
        if ((in >> word >> port) && word == "listening" && port != 0) return port;
        if (!host.running() || std::chrono::steady_clock::now() >= deadline) return 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

}  // namespace kestrune::testing
