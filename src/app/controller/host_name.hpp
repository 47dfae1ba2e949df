#pragma once
// The computer's display name, as phones show it: PRETTY_HOSTNAME from machine-info, else the kernel's
// host name, else "Mac". Every welcome, invite and grant carries it, and text that cannot be encoded
// would make all of them fail, so a name is repaired before use.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace kestrune {

inline constexpr std::size_t kMaxHostNameBytes = 255;

// The PRETTY_HOSTNAME value of a machine-info text (shell-style assignments, quoted or not).
std::optional<std::string> prettyHostName(std::string_view machineInfo);
// Valid UTF-8 with no control characters and no surrounding spaces; none when nothing is left.
std::optional<std::string> usableHostName(std::string_view raw);

struct HostNameSources {
    std::string machineInfoPath = "/etc/machine-info";
    std::function<std::optional<std::string>()> kernelHostName;  // gethostname when empty
};
std::string currentHostName(const HostNameSources& sources = {});

}  // namespace kestrune
