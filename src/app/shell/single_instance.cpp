/*
 * Elects one process by an flock on a file and uses a Unix socket in the same folder to reach the
 * winner. claim() either wraps the lock and the bound socket in an object or, when the lock is
 * taken, sends the word through askOther(). After listen(), accept() registers each client with a
 * read watch and a timer, and both paths end in drop(). The lock lasts as long as the object, and
 * clients_ is touched only from executor callbacks and the destructor.
 */
#include "app/shell/single_instance.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "base/logger.hpp"

namespace kestrune {
namespace {

constexpr std::string_view kActivate = "activate";

// lstat does not follow links, so a symbolic link in place of the folder is refused. Any group or
// other permission bit refuses it too: mode 0750 leaves 050 after the mask.
bool privateDirectory(const std::string& path) {
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return false;
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid() &&
           (st.st_mode & 077) == 0;
}

std::optional<sockaddr_un> socketAddress(const std::string& directory) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = directory + "/instance.sock";
    // The path and its terminating zero must both fit. Linux gives sun_path 108 bytes, so with the
    // 14 characters of the file name the directory may have at most 93.
    if (path.size() >= sizeof address.sun_path) return std::nullopt;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return address;
}

// Sends "activate" and waits for the answer; the first instance may still be starting to listen.
void askOther(const std::string& directory) {
    auto address = socketAddress(directory);
    if (!address) return;
    const auto deadline = std::chrono::steady_clock::now() + SingleInstance::kActivateWait;
    // A failed connect or send is tried again every 50 ms until the deadline. Once the word is
    // sent there is no second try, only the wait for an answer.
    while (std::chrono::steady_clock::now() < deadline) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return;
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&*address), sizeof *address) == 0 &&
            ::send(fd, kActivate.data(), kActivate.size(), MSG_NOSIGNAL) ==
                static_cast<ssize_t>(kActivate.size())) {
            pollfd p{fd, POLLIN, 0};
            // The remaining time is clamped to zero below, because a negative timeout would make
            // poll wait without limit. The answer's content does not matter.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            char answer[8];
            if (::poll(&p, 1, static_cast<int>(std::max<long long>(0, left.count()))) > 0)
                (void)::recv(fd, answer, sizeof answer, 0);
            ::close(fd);
            return;
        }
        ::close(fd);
        ::usleep(50'000);
    }
}

}  // namespace

std::optional<std::string> singleInstanceDirectory(const std::string& appID) {
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime == '/') {
        const std::string dir = std::string(runtime) + "/" + appID;
        if (privateDirectory(dir)) return dir;
        // There is no fallback to the cache folder here: launches that settled on different
        // folders would hold different locks and both be first.
        return std::nullopt;
    }
    const char* home = std::getenv("HOME");
    if (!home || *home != '/') return std::nullopt;
    const std::string cache = std::string(home) + "/.cache";
    ::mkdir(cache.c_str(), 0700);
    const std::string app = cache + "/" + appID;
    // Each level is checked in turn, since mkdir makes only the last one. The cache folder itself
    // may be readable by others; the two below it may not.
    if (!privateDirectory(app)) return std::nullopt;
    const std::string dir = app + "/run";
    if (!privateDirectory(dir)) return std::nullopt;
    return dir;
}

SingleInstance::Outcome SingleInstance::claim(Executor& main, const std::string& directory,
                                              std::unique_ptr<SingleInstance>& out) {
    const Outcome outcome = claim(directory, out);
    if (outcome == Outcome::first) out->listen(main);
    return outcome;
}

SingleInstance::Outcome SingleInstance::claim(const std::string& directory,
                                              std::unique_ptr<SingleInstance>& out) {
    const std::string lockPath = directory + "/instance.lock";
    // The lock belongs to this open file, and the kernel frees it when the process ends, even
    // after a crash. Close-on-exec keeps a started program from inheriting it and holding it
    // longer.
    const int lockFd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lockFd < 0) return Outcome::failed;
    if (::flock(lockFd, LOCK_EX | LOCK_NB) != 0) {
        ::close(lockFd);
        if (errno != EWOULDBLOCK) return Outcome::failed;
        askOther(directory);
        return Outcome::activatedOther;
    }
    auto address = socketAddress(directory);
    const int listenFd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (!address || listenFd < 0) {
        ::close(lockFd);
        if (listenFd >= 0) ::close(listenFd);
        return Outcome::failed;
    }
    // Whoever listened here before held the lock and is gone.
    ::unlink(address->sun_path);
    if (::bind(listenFd, reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0 ||
        ::listen(listenFd, 4) != 0) {
        hostLog().error("The single-instance socket could not be opened");
        ::close(listenFd);
        // Without a socket this process is still the one instance, as the lock decides that. Later
        // launches then find nobody to ask and leave when their wait runs out.
        out = std::make_unique<SingleInstance>(lockFd, -1);
        return Outcome::first;
    }
    out = std::make_unique<SingleInstance>(lockFd, listenFd);
    return Outcome::first;
}

SingleInstance::SingleInstance(int lockFd, int listenFd) : lockFd_(lockFd), listenFd_(listenFd) {}

void SingleInstance::listen(Executor& main) {
    // main_ doubles as the mark that listening has started, so a second call does nothing.
    if (main_) return;
    main_ = &main;
    if (listenFd_ >= 0) watch_ = main_->watch(listenFd_, kFdReadable, [this](unsigned) { accept(); });
}

SingleInstance::~SingleInstance() {
    // Watches are cancelled before their descriptors close, so no callback meets a closed or
    // reused number. The lock goes last, so a successor can claim only after the old socket is
    // closed.
    watch_.cancel();
    while (!clients_.empty()) drop(clients_.begin()->first);
    if (listenFd_ >= 0) ::close(listenFd_);
    if (lockFd_ >= 0) ::close(lockFd_);
}

void SingleInstance::accept() {
    // Takes every queued connection per wake-up. The listening socket is non-blocking, so an empty
    // queue ends the loop instead of stalling the main executor.
    for (;;) {
        const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) return;
        ucred peer{};
        socklen_t length = sizeof peer;
        // The kernel supplies the peer's user id, so the client cannot simply state one.
        if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || peer.uid != ::getuid()) {
            ::close(fd);
            continue;
        }
        // The word is read when it arrives; a client that sends nothing is dropped after a second.
        auto& client = clients_[fd];
        client.read = main_->watch(fd, kFdReadable, [this, fd](unsigned) { readWord(fd); });
        client.timeout = main_->after(std::chrono::seconds(1), [this, fd] { drop(fd); });
    }
}

void SingleInstance::readWord(int fd) {
    // The buffer is longer than the 8-byte word, so a longer message shows up as a different
    // length and is refused instead of being cut to a match.
    char word[16];
    const ssize_t n = ::recv(fd, word, sizeof word, MSG_DONTWAIT);
    // Nothing has been read yet, so the client stays until its data or its timer comes. End of
    // stream, which reads as 0, falls through and is dropped.
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
    const bool activate = n == static_cast<ssize_t>(kActivate.size()) &&
                          std::string_view(word, static_cast<std::size_t>(n)) == kActivate;
    if (activate) (void)::send(fd, "ok", 2, MSG_NOSIGNAL | MSG_DONTWAIT);
    // The client is answered and removed before the handler runs, so a slow handler does not delay
    // the asking process.
    drop(fd);
    if (activate && onActivate) onActivate();
}

void SingleInstance::drop(int fd) {
    auto it = clients_.find(fd);
    // The timer and the read may both lead here; whichever comes second finds no entry and must
    // not close the number again.
    if (it == clients_.end()) return;
    it->second.read.cancel();
    it->second.timeout.cancel();
    // The entry goes before the descriptor is closed, because the next accepted connection may get
    // the same number.
    clients_.erase(it);
    ::close(fd);
}

}  // namespace kestrune
