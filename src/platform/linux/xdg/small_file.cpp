#include "platform/linux/xdg/small_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace kestrune::xdg {

std::optional<std::string> readSmallFile(const std::string& path, std::size_t maxSize) {
    // O_NONBLOCK keeps open() from waiting for a writer when path is a pipe.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return std::nullopt;
    std::optional<std::string> out;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<std::size_t>(st.st_size) <= maxSize) {
        // The file may grow while we read: one byte past the cap tells.
        std::string text(static_cast<std::size_t>(st.st_size) + 1, '\0');
        std::size_t got = 0;
        bool failed = false;
        for (;;) {
            if (got == text.size()) {
                if (text.size() > maxSize) break;
                text.resize(std::min(text.size() * 2, maxSize + 1));
            }
            ssize_t n = ::read(fd, text.data() + got, text.size() - got);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) failed = true;
            if (n <= 0) break;
            got += static_cast<std::size_t>(n);
        }
        if (!failed && got <= maxSize) {
            text.resize(got);
            out = std::move(text);
        }
    }
    ::close(fd);
    return out;
}

}  // namespace kestrune::xdg
