#pragma once
// Reads a whole file that is not ours (desktop entries, themes, icons) without trusting it: only a
// regular file (a pipe would block, a device never end), never more than maxSize bytes, and the
// descriptor close-on-exec.
#include <cstddef>
#include <optional>
#include <string>

namespace kestrune::xdg {

// Nothing when path is not a readable regular file of at most maxSize bytes.
std::optional<std::string> readSmallFile(const std::string& path, std::size_t maxSize);

}  // namespace kestrune::xdg
