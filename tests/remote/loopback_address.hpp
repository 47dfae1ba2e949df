#pragma once
// A 127/8 address of this test process's own, so parallel test runs never share a fake's address.
#include <unistd.h>

#include <string>

namespace kestrune::testing {

// 127.A.B.host, with A and B taken from the process id.
inline std::string loopbackAddress(int host) {
    const auto pid = static_cast<unsigned>(::getpid());
    return "127." + std::to_string(10 + pid % 240) + "." + std::to_string(1 + (pid / 240) % 250) + "." +
           std::to_string(host);
}

}  // namespace kestrune::testing
