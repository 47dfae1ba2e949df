#include "app/controller/host_name.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>

#include "base/utf8_text.hpp"

namespace kestrune {

namespace {

std::string_view trim(std::string_view s) {
    const auto first = s.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) return {};
    return s.substr(first, s.find_last_not_of(" \t\r") - first + 1);
}

std::string unquote(std::string_view v) {
    if (v.size() >= 2 && v.front() == '\'' && v.back() == '\'') return std::string(v.substr(1, v.size() - 2));
    const bool quoted = v.size() >= 2 && v.front() == '"' && v.back() == '"';
    if (quoted) v = v.substr(1, v.size() - 2);
    std::string out;
    for (std::size_t i = 0; i < v.size(); ++i) {
        if (v[i] == '\\' && i + 1 < v.size()) ++i;
        out.push_back(v[i]);
    }
    return out;
}

std::optional<std::string> readSmallFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct stat st {};
    std::string text;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        char buffer[4096];
        ssize_t n;
        while (text.size() < 65536 && (n = ::read(fd, buffer, sizeof buffer)) > 0)
            text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return text;
}

std::optional<std::string> gethostnameText() {
    char name[HOST_NAME_MAX + 1] = {};
    if (::gethostname(name, sizeof name - 1) != 0) return std::nullopt;
    return std::string(name);
}

}  // namespace

std::optional<std::string> prettyHostName(std::string_view machineInfo) {
    std::optional<std::string> found;
    while (!machineInfo.empty()) {
        const auto end = machineInfo.find('\n');
        const auto line = trim(machineInfo.substr(0, end));
        machineInfo = end == std::string_view::npos ? std::string_view{} : machineInfo.substr(end + 1);
        constexpr std::string_view key = "PRETTY_HOSTNAME=";
        if (line.substr(0, key.size()) == key) found = unquote(trim(line.substr(key.size())));
    }
    return found;
}

std::optional<std::string> usableHostName(std::string_view raw) {
    const std::string clean = cleanDisplayText(raw, kMaxHostNameBytes);
    const auto trimmed = trim(clean);
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

std::string currentHostName(const HostNameSources& sources) {
    if (const auto info = readSmallFile(sources.machineInfoPath))
        if (const auto pretty = prettyHostName(*info))
            if (auto name = usableHostName(*pretty)) return *name;
    const auto kernel = sources.kernelHostName ? sources.kernelHostName() : gethostnameText();
    if (kernel)
        if (auto name = usableHostName(*kernel)) return *name;
    return "Mac";
}

}  // namespace kestrune
