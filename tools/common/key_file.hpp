#pragma once
// Keys reach the tools in a file only its owner may read, never on the command line or in the
// environment, where any local user can read them.
#include <string>

#include "base/bytes.hpp"
#include "base/expected.hpp"

namespace kestrune::tools {

// The key written as hex in path (white space around it allowed); fails when the file is not a
// regular file, can be read or written by group or others, or holds no hex.
Expected<Bytes, std::string> readKeyFile(const std::string& path);
// A six-digit pairing code in such a file.
Expected<std::string, std::string> readPairingCodeFile(const std::string& path);

}  // namespace kestrune::tools
