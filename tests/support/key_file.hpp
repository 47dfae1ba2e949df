#pragma once
// A connection key as the tools take it: hex in a file only its owner can read.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace kestrune::testing {

// Writes hex to path (mode 0600) and returns path; empty on failure.
inline std::string writeKeyFile(const std::string& path, const std::string& hex) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 || ::fchmod(fd, 0600) != 0) {
        if (fd >= 0) ::close(fd);
        return {};
    }
    const std::string text = hex + "\n";
    const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    return ok ? path : std::string();
}

}  // namespace kestrune::testing
