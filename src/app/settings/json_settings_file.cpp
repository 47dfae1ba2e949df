#include "app/settings/json_settings_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "base/logger.hpp"

namespace kestrune {

namespace {

const Logger& log() {
    static const Logger logger = makeLogger("settings");
    return logger;
}

class Fd {
  public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    bool ok() const { return fd_ >= 0; }

  private:
    int fd_;
};

bool privateTo(const struct stat& st) {
    return st.st_uid == ::geteuid() && (st.st_mode & 022) == 0;
}

std::string errorText(int error) {
    return std::strerror(error);
}

// The folder and its parents as needed, each 0700 when made; our own and changeable by us alone.
// Returns the folder's descriptor or -1 with errno set.
int openFolder(const std::string& folder) {
    for (std::size_t slash = folder.find('/', 1); slash != std::string::npos;
         slash = folder.find('/', slash + 1))
        ::mkdir(folder.substr(0, slash).c_str(), 0700);
    ::mkdir(folder.c_str(), 0700);
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !privateTo(st)) {
        ::close(fd);
        errno = EPERM;
        return -1;
    }
    return fd;
}

bool writeAll(int fd, const std::string& data) {
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Returns 0 or the errno of the step that failed.
int writeFile(const std::string& folder, const std::string& text) {
    Fd dir(openFolder(folder));
    if (!dir.ok()) return errno;
    const std::string temp = ".settings.json.tmp";
    ::unlinkat(dir.get(), temp.c_str(), 0);
    Fd fd(::openat(dir.get(), temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd.ok()) return errno;
    if (::fchmod(fd.get(), 0600) != 0 || !writeAll(fd.get(), text) || ::fsync(fd.get()) != 0 ||
        ::renameat(dir.get(), temp.c_str(), dir.get(), "settings.json") != 0) {
        const int error = errno ? errno : EIO;
        ::unlinkat(dir.get(), temp.c_str(), 0);
        return error;
    }
    ::fsync(dir.get());
    return 0;
}

// The stored object, or nothing (logged) when the file cannot be trusted or read.
std::map<std::string, nlohmann::json> readFile(const std::string& path) {
    std::map<std::string, nlohmann::json> values;
    Fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd.ok()) {
        if (errno != ENOENT)
            log().error("Settings in " + path + " are not read: " +
                        (errno == ELOOP ? std::string("it is a symbolic link") : errorText(errno)));
        return values;
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || !privateTo(st)) {
        log().error("Settings in " + path + " are not read: not a private file of this user");
        return values;
    }
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
        if (text.size() > JsonSettingsFile::kMaxFileBytes) {
            log().error("Settings in " + path + " are not read: the file is too large");
            return values;
        }
    }
    auto object = nlohmann::json::parse(text, nullptr, false);
    if (!object.is_object()) {
        // The parser's message could quote the file; the path is enough.
        log().error("Settings in " + path + " are not read: not a JSON object");
        return values;
    }
    for (auto& [key, value] : object.items()) values[key] = value;
    return values;
}

}  // namespace

JsonSettingsFile::JsonSettingsFile(std::string folder)
    : folder_(std::move(folder)),
      path_(folder_ + "/settings.json"),
      values_(readFile(path_)),
      queue_(std::make_unique<SerialQueue>("org.orvellan.quorvale.settings")) {}

JsonSettingsFile::~JsonSettingsFile() {
    drain();
}

std::string JsonSettingsFile::defaultFolder() {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    std::string base;
    if (config && config[0] == '/') {
        base = config;
    } else {
        const char* home = std::getenv("HOME");
        base = std::string(home && home[0] == '/' ? home : "") + "/.config";
    }
    return base + "/" + std::string(kLogSubsystem);
}

std::optional<nlohmann::json> JsonSettingsFile::value(const std::string& key) const {
    const auto found = values_.find(key);
    if (found == values_.end()) return std::nullopt;
    return found->second;
}

void JsonSettingsFile::setValue(const std::string& key, nlohmann::json value) {
    values_[key] = std::move(value);
    nlohmann::json object = nlohmann::json::object();
    for (const auto& [k, v] : values_) object[k] = v;
    queue_->async([folder = folder_, path = path_, state = state_, text = object.dump(2) + "\n"] {
        const int error = writeFile(folder, text);
        if (error == 0) {
            state->reportedFailure = false;
            return;
        }
        ++state->failed;
        if (state->reportedFailure) return;
        state->reportedFailure = true;
        log().error("Settings could not be saved to " + path + ": " + errorText(error));
    });
}

void JsonSettingsFile::drain() {
    queue_->sync([] {});
}

}  // namespace kestrune
