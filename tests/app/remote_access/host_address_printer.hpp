#pragma once
// Addresses in test failures as host:port kind.
#include <ostream>

#include "protocol/host_records.hpp"

namespace kestrune {

inline void PrintTo(const HostAddress& a, std::ostream* out) {
    static const char* kinds[] = {"lan", "vpn", "internet", "manual"};
    *out << a.host << ":" << a.port << " " << kinds[static_cast<int>(a.kind)];
}

}  // namespace kestrune
