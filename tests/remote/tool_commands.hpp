#pragma once
// The namespace test tools' side of their command pipe: one command a line from a descriptor the test
// holds, and one printed line for each report.
#include <cstdio>
#include <functional>
#include <string>

namespace kestrune::testing {

inline void say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

// Hands each line (without its end) to handle until the input ends or handle returns false; false
// when fd cannot be read.
inline bool forEachCommand(int fd, const std::function<bool(const std::string&)>& handle) {
    FILE* commands = ::fdopen(fd, "r");
    if (!commands) return false;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, commands)) {
        std::string line(buffer);
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
        if (!handle(line)) break;
    }
    return true;
}

}  // namespace kestrune::testing
