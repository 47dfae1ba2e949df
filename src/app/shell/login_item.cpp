/*
 * Writes, reads and removes one autostart file, which is the only record of the login status;
 * nothing is cached in the object. enable() and isEnabled() build the Exec value with the same
 * quoting function, so an entry written here compares equal when read back. Failures come back as
 * false, and a path that cannot be quoted is neither registered nor reported as enabled.
 */
#include "app/shell/login_item.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <map>
#include <sstream>

#include "base/logger.hpp"

namespace kestrune {
namespace {

// The key-value pairs of the [Desktop Entry] group.
std::map<std::string, std::string> readEntry(const std::string& path) {
    std::map<std::string, std::string> values;
    std::ifstream in(path);
    bool inGroup = false;
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#') continue;
        if (line[0] == '[') {
            // Any other group header ends the group, so keys of later groups, such as desktop
            // actions, are ignored.
            inGroup = line == "[Desktop Entry]";
            continue;
        }
        const auto eq = line.find('=');
        if (!inGroup || eq == std::string::npos) continue;
        auto key = line.substr(0, eq);
        while (!key.empty() && key.back() == ' ') key.pop_back();
        auto value = line.substr(eq + 1);
        while (!value.empty() && value.front() == ' ') value.erase(value.begin());
        // emplace keeps the first value when a key is repeated. Values stay escaped as in the
        // file, which the Exec comparison relies on.
        values.emplace(key, value);
    }
    return values;
}

bool makeDirectory(const std::string& path) {
    // EEXIST also comes back for a plain file, hence the check that follows; stat follows links,
    // so a linked configuration folder is accepted. Only one level is made, so the parent must
    // exist.
    if (::mkdir(path.c_str(), 0700) == 0 || errno == EEXIST) {
        struct stat st {};
        return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    }
    return false;
}

bool writeAtomically(const std::string& path, const std::string& text) {
    // The temporary file sits beside the target because rename replaces atomically only within one
    // file system. It is synced first, so that a crash does not leave a truncated entry under the
    // final name.
    const std::string temp = path + ".new";
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) return false;
    const bool written =
        ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) && ::fsync(fd) == 0;
    ::close(fd);
    if (!written || ::rename(temp.c_str(), path.c_str()) != 0) {
        ::unlink(temp.c_str());
        return false;
    }
    return true;
}

}  // namespace

std::optional<std::string> desktopEntryExecArgument(std::string_view path) {
    std::string quoted = "\"";
    for (char c : path) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '=' || u < 0x20 || u == 0x7F) return std::nullopt;
        switch (c) {
            // Inside quotes these four take a backslash; the backslash itself is then escaped once
            // more because the whole value is a string in the desktop file.
            case '"':
            case '`':
            case '$':
                quoted += "\\\\";
                quoted += c;
                break;
            case '\\':
                // One backslash in the path becomes four in the file: doubled for the quotes, then
                // doubled again for the string value.
                quoted += "\\\\\\\\";
                break;
            // A percent sign starts a field code in Exec, so a folder named 50% is written as
            // 50%%.
            case '%':
                quoted += "%%";
                break;
            default:
                quoted += c;
        }
    }
    return quoted + "\"";
}

LoginItem::LoginItem(std::string configHome, std::string appID, std::string executable)
    : configHome_(std::move(configHome)), appID_(std::move(appID)), executable_(std::move(executable)) {}

bool LoginItem::isEnabled() const {
    const auto exec = desktopEntryExecArgument(executable_);
    if (!exec) return false;
    const auto values = readEntry(path());
    auto value = [&](const std::string& key) {
        auto it = values.find(key);
        return it == values.end() ? std::string() : it->second;
    };
    // A moved program leaves an entry that starts nothing: that is not enabled.
    return value("Type") == "Application" && value("Hidden") != "true" &&
           value("X-GNOME-Autostart-enabled") != "false" && value("Exec") == *exec;
}

bool LoginItem::enable() {
    const auto exec = desktopEntryExecArgument(executable_);
    if (!exec) {
        hostLog().error("The login item cannot name this program: its path holds '=' or a control character");
        return false;
    }
    if (!makeDirectory(configHome_) || !makeDirectory(configHome_ + "/autostart")) return false;
    std::ostringstream entry;
    entry << "[Desktop Entry]\nType=Application\nName=Kestrune Host\nExec=" << *exec
          << "\nX-GNOME-Autostart-enabled=true\n";
    return writeAtomically(path(), entry.str());
}

bool LoginItem::disable() {
    // An entry that is already absent counts as removed.
    return ::unlink(path().c_str()) == 0 || errno == ENOENT;
}

}  // namespace kestrune
