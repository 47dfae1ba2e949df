/*
 * Keeps each secret in a file of its own, reached through a folder descriptor that is checked
 * first. Reads and writes refuse names that are not plain, open the folder with openFolder() and
 * then work relative to that descriptor, so a path swapped afterwards does not redirect them.
 * update() and add() share write() and differ in whether the item must already exist. New content
 * goes to a temporary file that is renamed to the item's name, so a reader sees the old content or
 * the new, not a mixture.
 */
#include "platform/linux/secrets/file_secret_store.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <random>

#include <openssl/crypto.h>

#include "base/unique_fd.hpp"

namespace kestrune {
namespace {

constexpr std::size_t kMaxItemSize = 64 * 1024;

// A name we put in a path must be one plain component.
bool isPlainName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

// Mode 0600 passes, since 0600 & 077 is 0; 0640 fails, since 040 is left.
bool isPrivate(const struct stat& st) {
    return st.st_uid == ::getuid() && (st.st_mode & 077) == 0;
}

// Creates missing parents of our folder (0700 as the XDG rules ask); existing ones are left alone.
void makeParents(const std::string& path) {
    // For /a/b this makes /a and then /a/b; the search starts at 1 to skip the root slash. Results
    // are ignored, as existing folders are normal and a real failure shows when our own folder is
    // made or opened.
    for (std::size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1))
        ::mkdir(path.substr(0, slash).c_str(), 0700);
    ::mkdir(path.c_str(), 0700);
}

// Opens our folder without following a symlink and checks that only we can change it.
SecretStatus openFolder(const std::string& path, bool create, UniqueFd& out) {
    if (create) {
        makeParents(path.substr(0, path.rfind('/')));
        if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return kSecretStatusIOError;
    }
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.ok()) {
        if (errno == ENOENT) return kSecretStatusItemNotFound;
        // A symlink or a plain file in the folder's place must not look like a missing item, so it
        // gets its own status.
        return errno == ELOOP || errno == ENOTDIR ? kSecretStatusUnsafeItem : kSecretStatusIOError;
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return kSecretStatusIOError;
    // Only write access for others counts here: 0755 passes, 0775 does not. The files get the
    // stricter test in isPrivate().
    if (st.st_uid != ::getuid() || (st.st_mode & 022) != 0) return kSecretStatusUnsafeItem;
    out.reset(fd.release());
    return kSecretStatusOK;
}

bool writeAll(int fd, ByteView data) {
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        // A write may take only part of the data; the next round goes on from there.
        done += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

FileSecretStore::FileSecretStore(std::string dataHome) : dataHome_(std::move(dataHome)) {
    while (dataHome_.size() > 1 && dataHome_.back() == '/') dataHome_.pop_back();
}

std::string FileSecretStore::defaultDataHome() {
    const char* xdg = std::getenv("XDG_DATA_HOME");
    if (xdg && xdg[0] == '/') return xdg;
    std::string home;
    if (const char* h = std::getenv("HOME"); h && h[0] == '/') {
        home = h;
    } else if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) {
        home = pw->pw_dir;
    }
    return home + "/.local/share";
}

Expected<Bytes, SecretStatus> FileSecretStore::read(const SecretItemKey& key) {
    if (!isPlainName(key.service) || !isPlainName(key.account)) return unexpected(kSecretStatusIOError);
    UniqueFd folder;
    if (SecretStatus s = openFolder(dataHome_ + "/" + key.service, false, folder); s != kSecretStatusOK)
        return unexpected(s);
    // O_NONBLOCK keeps the open from hanging on a FIFO. Type and mode are then checked on the
    // descriptor, so the file tested is the file read.
    UniqueFd fd(::openat(folder.get(), key.account.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (!fd.ok()) {
        if (errno == ENOENT) return unexpected(kSecretStatusItemNotFound);
        return unexpected(errno == ELOOP ? kSecretStatusUnsafeItem : kSecretStatusIOError);
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return unexpected(kSecretStatusIOError);
    if (!S_ISREG(st.st_mode) || !isPrivate(st)) return unexpected(kSecretStatusUnsafeItem);
    if (st.st_size < 0 || static_cast<std::size_t>(st.st_size) > kMaxItemSize)
        return unexpected(kSecretStatusIOError);
    // One byte over the limit, so a file that grows after fstat is caught at 65537 bytes. The
    // fixed size also avoids reallocation, which would leave unwiped copies of the secret in freed
    // memory.
    Bytes data(kMaxItemSize + 1);
    std::size_t got = 0;
    for (;;) {
        const ssize_t n = ::read(fd.get(), data.data() + got, data.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            OPENSSL_cleanse(data.data(), data.size());
            return unexpected(kSecretStatusIOError);
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
        if (got > kMaxItemSize) {
            OPENSSL_cleanse(data.data(), data.size());
            return unexpected(kSecretStatusIOError);
        }
    }
    Bytes result(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(got));
    OPENSSL_cleanse(data.data(), data.size());
    return result;
}

SecretStatus FileSecretStore::update(const SecretItemKey& key, ByteView data) {
    return write(key, data, true);
}

SecretStatus FileSecretStore::add(const SecretItemKey& key, ByteView data, const std::string&) {
    // A file has no label; the folder and the name say what it is.
    return write(key, data, false);
}

SecretStatus FileSecretStore::write(const SecretItemKey& key, ByteView data, bool mustExist) {
    if (!isPlainName(key.service) || !isPlainName(key.account)) return kSecretStatusIOError;
    UniqueFd folder;
    if (SecretStatus s = openFolder(dataHome_ + "/" + key.service, !mustExist, folder); s != kSecretStatusOK)
        return s;
    struct stat st {};
    const bool exists = ::fstatat(folder.get(), key.account.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    // Any error but ENOENT leaves it unknown whether the item exists, so neither update nor add
    // may go on.
    if (!exists && errno != ENOENT) return kSecretStatusIOError;
    if (mustExist && !exists) return kSecretStatusItemNotFound;
    // Tested before type and mode, so add() reports a duplicate for whatever holds the name, even
    // a symlink.
    if (!mustExist && exists) return kSecretStatusDuplicateItem;
    if (exists && (!S_ISREG(st.st_mode) || !isPrivate(st))) return kSecretStatusUnsafeItem;

    std::random_device random;
    // Made in the item's own folder, because a rename is atomic only within one filesystem.
    // Account token in process 4242 gives .token.tmp-4242- and a random number; O_EXCL fails
    // rather than reuse an existing file.
    const std::string temp =
        "." + key.account + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(random());
    UniqueFd fd(
        ::openat(folder.get(), temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd.ok()) return kSecretStatusIOError;
    // The replacement is complete on disk before it takes the item's name.
    if (!writeAll(fd.get(), data) || ::fsync(fd.get()) != 0 ||
        ::renameat(folder.get(), temp.c_str(), folder.get(), key.account.c_str()) != 0) {
        ::unlinkat(folder.get(), temp.c_str(), 0);
        // Reached before any rename took effect, so an existing item keeps its old content.
        return kSecretStatusIOError;
    }
    ::fsync(folder.get());
    return kSecretStatusOK;
}

}  // namespace kestrune
