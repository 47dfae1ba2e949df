// encode [JSON...]: control messages (arguments, else one per line on stdin) to framed hex, one
// frame per line. Each message is checked by decoding and written in its canonical form.
#include <cstdio>

#include "command.hpp"
#include "command_io.hpp"

namespace kestrune::testphone {
namespace {

int run(std::vector<std::string> args) {
    std::vector<std::string> messages = args.empty() ? nonEmptyLines(readAllStdin()) : std::move(args);
    if (messages.empty()) {
        std::fprintf(stderr, "encode: no message given\n");
        return 2;
    }
    std::string out;
    for (std::size_t i = 0; i < messages.size(); ++i) {
        auto frame = frameControlText(messages[i]);
        if (!frame) {
            std::fprintf(stderr, "encode: message %zu: %s\n", i + 1, frame.error().c_str());
            return 1;
        }
        out += toHex(*frame) + "\n";
    }
    std::fputs(out.c_str(), stdout);
    return 0;
}

const CommandRegistrar registrar{
    {"encode", "[JSON...]  control messages (args or stdin lines) -> framed hex lines", run}};

}  // namespace
}  // namespace kestrune::testphone
