#include "app/shell/install_location.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QFile>
#include <QString>

#include <cerrno>
#include <cstdio>

namespace kestrune {
namespace {

std::string withSlash(std::string_view dir) {
    std::string s(dir);
    while (s.size() > 1 && s.back() == '/' && s[s.size() - 2] == '/') s.pop_back();
    if (s.empty() || s.back() != '/') s += '/';
    return s;
}

bool startsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

}  // namespace

bool detectApplicationsFolder(std::string_view path, std::string_view home) {
    if (startsWith(path, "/usr/") || startsWith(path, "/opt/")) return true;
    return !home.empty() && startsWith(path, withSlash(home) + ".local/bin/");
}

std::string moveDestination(std::string_view path, std::string_view home) {
    const auto slash = path.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    return withSlash(home) + ".local/bin/" + std::string(name);
}

std::vector<std::string> relaunchArgv(const std::string& program, pid_t pid) {
    return {"/bin/sh", "-c", "while kill -0 \"$1\" 2>/dev/null; do sleep 0.1; done; exec \"$0\"", program,
            std::to_string(pid)};
}

std::optional<std::string> moveToApplications(const std::string& path, const std::string& home,
                                              MoveEnvironment environment) {
    const std::string failed(kMoveFailedText);
    if (home.empty()) return failed;
    const std::string destination = moveDestination(path, home);
    if (!environment.files.makeDirectories(withSlash(home) + ".local/bin")) return failed;
    if (environment.files.exists(destination) && !environment.files.moveToTrash(destination)) return failed;
    if (!environment.files.rename(path, destination) && !environment.files.copy(path, destination))
        return failed;
    if (environment.launch) environment.launch(relaunchArgv(destination, environment.pid));
    if (environment.terminate) environment.terminate();
    return std::nullopt;
}

bool LinuxFileOperations::exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

bool LinuxFileOperations::makeDirectories(const std::string& path) {
    std::string partial;
    for (std::size_t i = 1; i <= path.size(); ++i) {
        if (i == path.size() || path[i] == '/') {
            partial = path.substr(0, i);
            if (::mkdir(partial.c_str(), 0755) != 0 && errno != EEXIST) return false;
        }
    }
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool LinuxFileOperations::moveToTrash(const std::string& path) {
    return QFile::moveToTrash(QString::fromStdString(path));
}

bool LinuxFileOperations::rename(const std::string& from, const std::string& to) {
    return std::rename(from.c_str(), to.c_str()) == 0;
}

bool LinuxFileOperations::copy(const std::string& from, const std::string& to) {
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return false;
    const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0755);
    bool ok = out >= 0;
    char buffer[64 * 1024];
    while (ok) {
        const ssize_t n = ::read(in, buffer, sizeof buffer);
        if (n == 0) break;
        ok = n > 0 && ::write(out, buffer, static_cast<std::size_t>(n)) == n;
    }
    if (out >= 0) ok = ::fsync(out) == 0 && ok;
    ::close(in);
    if (out >= 0) ::close(out);
    if (!ok && out >= 0) ::unlink(to.c_str());
    return ok;
}

}  // namespace kestrune
