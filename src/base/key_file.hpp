#pragma once
// Connection keys for the command-line tools, from places no other local user can read: a file only
// its owner may read, or a descriptor the parent passed down. Never argv or the environment, which
// any local user reads in /proc/PID/cmdline and /proc/PID/environ.
//
// Both hold the key as hex text; surrounding white space is ignored.
#include <string>
#include <string_view>

#include "base/bytes.hpp"
#include "base/expected.hpp"

namespace kestrune {

// A regular file of ours that neither group nor others may read or write; a symlink is refused.
Expected<Bytes, std::string> readKeyFile(const std::string& path);
// A six-digit pairing code kept like a key, in a file only its owner may read.
Expected<std::string, std::string> readPairingCodeFile(const std::string& path);
// Reads fd to its end and closes it.
Expected<Bytes, std::string> readKeyDescriptor(int fd);

// For argument parsers: when option is --key-file or --key-fd, reads the key named by value into key
// and returns true; error says what went wrong (empty when it worked). false for other options.
bool takeKeyOption(std::string_view option, const std::string& value, Bytes& key, std::string& error);

}  // namespace kestrune
