#include "platform/linux/xdg/app_launcher.hpp"

#include <fcntl.h>
#include <linux/close_range.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/linux/xdg/desktop_app.hpp"

extern char** environ;

namespace kestrune::xdg {

namespace {

// Only async-signal-safe calls from here on: the parent may have other threads.
[[noreturn]] void execChild(const char* program, char* const* argv, char* const* envp, const char* dir,
                            int errorFd) {
    sigset_t all;
    sigemptyset(&all);
    sigprocmask(SIG_SETMASK, &all, nullptr);
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig) sigaction(sig, &dfl, nullptr);
    // The host turns transparent huge pages off for itself; the app decides its own memory.
    prctl(PR_SET_THP_DISABLE, 0, 0, 0, 0);

    int null = open("/dev/null", O_RDWR);
    if (null >= 0) {
        // dup2 copies lack the close-on-exec flag, so streams 0 to 2 survive the exec.
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
        if (null > 2) close(null);
    }
    if (!dir || chdir(dir) != 0) (void)chdir("/");
    // errorFd is already close-on-exec; mark every other descriptor so as well.
    if (close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
        struct rlimit limit {};
        long max = getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < 65536
                       ? static_cast<long>(limit.rlim_cur)
                       : 65536;
        for (int fd = 3; fd < max; ++fd) fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
    // Returns only on failure; the errno is then sent to the parent.
    execve(program, argv, envp);
    int err = errno;
    (void)!write(errorFd, &err, sizeof err);
    _exit(127);
}

// A host started with 0-2 closed gets the pipe there, and the child's /dev/null streams would then
// replace its error end: a failed exec would read as success. Moves fd above 2, -1 when it cannot.
int aboveStandardStreams(int fd) {
    if (fd > 2) return fd;
    int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    close(fd);
    return moved;
}

}  // namespace

bool launchDetached(const LaunchRequest& request) {
    if (request.argv.empty()) return false;
    auto program = findProgram(request.argv.front(), request.searchPath);
    if (!program) return false;

    std::vector<std::string> envStrings;
    for (char** e = environ; e && *e; ++e) {
        std::string entry(*e);
        auto eq = entry.find('=');
        // Skips variables the request replaces, so that each of its keys appears once with the new
        // value.
        if (eq != std::string::npos && request.env.count(entry.substr(0, eq))) continue;
        envStrings.push_back(std::move(entry));
    }
    for (const auto& [key, value] : request.env) envStrings.push_back(key + "=" + value);
    std::vector<char*> envp;
    // Pointers are taken only once envStrings is complete, because growing the vector could move
    // the strings.
    for (auto& s : envStrings) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<std::string> argStrings = request.argv;
    std::vector<char*> argv;
    for (auto& s : argStrings) argv.push_back(s.data());
    argv.push_back(nullptr);
    std::string dir = request.workingDirectory;
    if (dir.empty()) {
        const char* home = std::getenv("HOME");
        dir = home ? home : "/";
    }

    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) return false;
    for (int& fd : pipeFds) fd = aboveStandardStreams(fd);
    if (pipeFds[0] < 0 || pipeFds[1] < 0) {
        for (int fd : pipeFds)
            if (fd >= 0) close(fd);
        return false;
    }
    pid_t middle = fork();
    if (middle < 0) {
        close(pipeFds[0]);
        close(pipeFds[1]);
        return false;
    }
    if (middle == 0) {
        close(pipeFds[0]);
        setsid();
        // The second fork leaves the app a non-leader of the new session, so it cannot acquire a
        // controlling terminal by opening one.
        pid_t app = fork();
        if (app == 0) execChild(program->c_str(), argv.data(), envp.data(), dir.c_str(), pipeFds[1]);
        if (app < 0) {
            int err = errno;
            (void)!write(pipeFds[1], &err, sizeof err);
        }
        _exit(0);
    }
    // The parent must drop its own write end, or the read below would never see end-of-file.
    close(pipeFds[1]);
    int status = 0;
    // The middle process exits right after forking, so this wait is short and does not last for
    // the app's lifetime.
    while (waitpid(middle, &status, 0) < 0 && errno == EINTR) {
    }
    int err = 0;
    ssize_t n;
    while ((n = read(pipeFds[0], &err, sizeof err)) < 0 && errno == EINTR) {
    }
    close(pipeFds[0]);
    // Zero bytes means the write ends closed with nothing reported; a received errno or a failed
    // read counts as failure.
    return n == 0;
}

}  // namespace kestrune::xdg
