#include "base/key_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "base/secure_bytes.hpp"

#include "base/trimmed.hpp"

namespace kestrune {
namespace {

constexpr std::size_t kMaxKeyText = 4096;

Expected<Bytes, std::string> readHex(int fd) {
    SecureText text;
    char buffer[512];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int error = errno;
            wipeMemory(buffer, sizeof buffer);
            return unexpected(std::string("cannot read the key: ") + std::strerror(error));
        }
        if (n == 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
        if (text.size() > kMaxKeyText) {
            wipeMemory(buffer, sizeof buffer);
            return unexpected(std::string("the key is too long"));
        }
    }
    wipeMemory(buffer, sizeof buffer);
    Bytes key;
    if (!fromHex(trimmed(std::string_view(text)), key) || key.empty())
        return unexpected(std::string("the key is not hex"));
    return key;
}

}  // namespace

Expected<Bytes, std::string> readKeyFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return unexpected("cannot open the key file " + path + ": " + std::strerror(errno));
    struct stat st {};
    std::string problem;
    if (::fstat(fd, &st) != 0) {
        problem = std::string("cannot check it: ") + std::strerror(errno);
    } else if (!S_ISREG(st.st_mode)) {
        problem = "not a regular file";
    } else if (st.st_uid != ::geteuid()) {
        problem = "owned by another user";
    } else if (st.st_mode & 077) {
        problem = "readable or writable by others (chmod 600 it)";
    }
    if (!problem.empty()) {
        ::close(fd);
        return unexpected("refusing the key file " + path + ": " + problem);
    }
    auto key = readHex(fd);
    ::close(fd);
    return key;
}

Expected<Bytes, std::string> readKeyDescriptor(int fd) {
    if (fd < 0) return unexpected(std::string("no such descriptor"));
    auto key = readHex(fd);
    ::close(fd);
    return key;
}

bool takeKeyOption(std::string_view option, const std::string& value, Bytes& key, std::string& error) {
    error.clear();
    Expected<Bytes, std::string> read = unexpected(std::string());
    if (option == "--key-file") {
        read = readKeyFile(value);
    } else if (option == "--key-fd") {
        char* end = nullptr;
        const long fd = std::strtol(value.c_str(), &end, 10);
        if (value.empty() || *end || fd < 0 || fd > 1 << 20) {
            error = "--key-fd needs a descriptor number";
            return true;
        }
        read = readKeyDescriptor(static_cast<int>(fd));
    } else {
        return false;
    }
    if (!read) {
        error = read.error();
        return true;
    }
    wipeMemory(key.data(), key.size());
    key = std::move(*read);
    return true;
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

}  // namespace kestrune
