#pragma once
// The SSDP search for an Internet Gateway Device and the locations its answers name.
#include <cstddef>
#include <string>
#include <vector>

#include "base/bytes.hpp"
#include "remote/url.hpp"

namespace kestrune {

struct SsdpSearch {
    // The M-SEARCH request, CR LF line ends, ended by an empty line.
    static std::string message();
    // The distinct valid location URLs of the answers, in arrival order, at most maxLocations.
    static std::vector<Url> locations(const std::vector<Bytes>& answers, std::size_t maxLocations);
};

}  // namespace kestrune
