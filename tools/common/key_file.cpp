#include "key_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrune::tools {

Expected<Bytes, std::string> readKeyFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return unexpected(std::string("cannot open the key file"));
    struct stat st {};
    std::string text;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 077) == 0 && st.st_size < 4096) {
        text.resize(static_cast<std::size_t>(st.st_size));
        if (::read(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) text.clear();
    } else {
        ::close(fd);
        return unexpected(std::string("the key file must be a regular file only its owner can read"));
    }
    ::close(fd);
    const auto first = text.find_first_not_of(" \t\r\n");
    const auto last = text.find_last_not_of(" \t\r\n");
    Bytes key;
    if (first == std::string::npos || !fromHex(std::string_view(text).substr(first, last - first + 1), key) ||
        key.empty())
        return unexpected(std::string("the key file holds no hex key"));
    return key;
}

Expected<std::string, std::string> readPairingCodeFile(const std::string& path) {
    // Six decimal digits are hex text too: three bytes whose hex form is the code again.
    auto bytes = readKeyFile(path);
    if (!bytes) return unexpected(bytes.error());
    std::string code = bytes->size() == 3 ? toHex(*bytes) : std::string();
    if (code.empty() || code.find_first_not_of("0123456789") != std::string::npos)
        return unexpected(std::string("the code file must hold six digits"));
    return code;
}

}  // namespace kestrune::tools
