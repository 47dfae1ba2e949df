// kestrune-testphone COMMAND [ARGS...]: the phone's side of the protocol, for tests and by hand.
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "command.hpp"

namespace {

void printUsage(std::FILE* out) {
    std::fprintf(out, "usage: kestrune-testphone COMMAND [ARGS...]\n\ncommands:\n");
    for (const auto& c : kestrune::testphone::commands())
        std::fprintf(out, "  %-10.*s %.*s\n", static_cast<int>(c.name.size()), c.name.data(),
                     static_cast<int>(c.help.size()), c.help.data());
}

}  // namespace

int main(int argc, char** argv) {
    // A peer that hangs up must end a write with an error, not the process.
    std::signal(SIGPIPE, SIG_IGN);
    if (argc < 2) {
        printUsage(stderr);
        return 2;
    }
    const std::string name = argv[1];
    if (name == "help" || name == "--help" || name == "-h") {
        printUsage(stdout);
        return 0;
    }
    const auto* command = kestrune::testphone::findCommand(name);
    if (!command) {
        std::fprintf(stderr, "kestrune-testphone: unknown command \"%s\"\n", name.c_str());
        printUsage(stderr);
        return 2;
    }
    return command->run(std::vector<std::string>(argv + 2, argv + argc));
}
