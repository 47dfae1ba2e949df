#include "remote/file_key_value_store.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "base/unique_fd.hpp"

namespace kestrune {
namespace {

void makeFolders(const std::string& path) {
    for (std::size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1))
        ::mkdir(path.substr(0, slash).c_str(), 0700);
    ::mkdir(path.c_str(), 0700);
}

// Our folder, not through a symlink, changeable by us alone.
int openFolder(const std::string& path) {
    makeFolders(path);
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || st.st_uid != ::getuid() || (st.st_mode & 022) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool writeAll(int fd, const Bytes& data) {
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

bool writeFile(const std::string& folder, const std::string& key, const Bytes& value) {
    UniqueFd dir(openFolder(folder));
    if (!dir.ok()) return false;
    const std::string temp = "." + key + ".tmp";
    ::unlinkat(dir.get(), temp.c_str(), 0);
    UniqueFd fd(
        ::openat(dir.get(), temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd.ok()) return false;
    if (::fchmod(fd.get(), 0600) != 0 || !writeAll(fd.get(), value) || ::fsync(fd.get()) != 0 ||
        ::renameat(dir.get(), temp.c_str(), dir.get(), key.c_str()) != 0) {
        ::unlinkat(dir.get(), temp.c_str(), 0);
        return false;
    }
    return true;
}

bool syncFolder(const std::string& folder) {
    UniqueFd dir(openFolder(folder));
    return dir.ok() && ::fsync(dir.get()) == 0;
}

}  // namespace

FileKeyValueStore::FileKeyValueStore(std::string folder)
    : folder_(std::move(folder)), queue_(std::make_unique<SerialQueue>("key-value-store")) {
    while (folder_.size() > 1 && folder_.back() == '/') folder_.pop_back();
}

FileKeyValueStore::~FileKeyValueStore() = default;

std::string FileKeyValueStore::defaultFolder() {
    std::string data;
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && xdg[0] == '/') {
        data = xdg;
    } else {
        std::string home;
        if (const char* h = std::getenv("HOME"); h && h[0] == '/')
            home = h;
        else if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir)
            home = pw->pw_dir;
        data = home + "/.local/share";
    }
    return data + "/org.orvellan.quorvale.host/cloud-kv";
}

bool FileKeyValueStore::isValidKey(const std::string& key) {
    if (key.empty() || key.size() > 255 || key.front() == '.') return false;
    for (const char c : key) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                           c == '.' || c == '-' || c == '_';
        if (!plain) return false;
    }
    return true;
}

void FileKeyValueStore::setData(const std::string& key, Bytes value) {
    if (!isValidKey(key)) {
        ++*failures_;
        return;
    }
    queue_->async([folder = folder_, key, value = std::move(value), failures = failures_] {
        if (!writeFile(folder, key, value)) ++*failures;
    });
}

void FileKeyValueStore::synchronize() {
    queue_->async([folder = folder_, failures = failures_] {
        if (!syncFolder(folder)) ++*failures;
    });
}

void FileKeyValueStore::drain() {
    queue_->sync([] {});
}

}  // namespace kestrune
