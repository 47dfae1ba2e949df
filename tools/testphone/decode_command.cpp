// decode [--reveal] [HEX...]: frames in hex (arguments, else stdin; whitespace ignored) to one JSON
// line per message. Media frames are summarised; unknown kinds are reported and skipped.
#include <cstdio>

#include "command.hpp"
#include "command_io.hpp"
#include "phone_frames.hpp"
#include "phone_packets.hpp"
#include "protocol/wire_message.hpp"

namespace kestrune::testphone {
namespace {

int run(std::vector<std::string> args) {
    bool reveal = false;
    std::string hex;
    for (const auto& a : args) {
        if (a == "--reveal") {
            reveal = true;
        } else {
            // Arguments are joined with nothing between them, so one frame may be spread over
            // several, split even between the two digits of a byte.
            hex += a;
        }
    }
    // With --reveal as the sole argument hex is still empty, so stdin is read in that case too.
    if (args.empty() || hex.empty()) hex = readAllStdin();
    auto bytes = parseHexText(hex);
    if (!bytes) {
        std::fprintf(stderr, "decode: input is not hex\n");
        return 2;
    }
    FrameCollector collector;
    collector.append(*bytes);
    // A payload that does not decode sets this to 1 but the loop goes on, so later frames are
    // still printed. An unknown kind is skipped without changing it.
    int status = 0;
    std::size_t index = 0;
    while (auto frame = collector.next()) {
        ++index;
        if (frame->kind == rawValue(WireKind::control)) {
            auto message = readPhoneMessage(frame->payload);
            if (!message) {
                std::fprintf(stderr, "decode: frame %zu: control payload does not decode: %s\n", index,
                             message.error().c_str());
                status = 1;
                continue;
            }
            std::printf("%s\n", describeControl(*message, reveal).c_str());
        } else if (auto media = describeMediaFrame(frame->kind, frame->payload)) {
            std::printf("%s\n", media->c_str());
        } else if (!wireKindFromRaw(frame->kind)) {
            std::fprintf(stderr, "decode: frame %zu: unknown kind %u (%zu bytes) skipped\n", index,
                         frame->kind, frame->payload.size());
        } else {
            std::fprintf(stderr, "decode: frame %zu: media payload does not parse\n", index);
            status = 1;
        }
    }
    // Said here, not at append: the oversized header may follow frames that were printed.
    if (collector.broken()) {
        // index counts the frames already taken out, so after two whole frames the bad header is
        // reported as frame 3.
        std::fprintf(stderr, "decode: frame %zu announces more than 32 MiB\n", index + 1);
        return 1;
    }
    // Checked after the loop has drained the collector, so what is left is the start of a frame
    // that was cut short.
    if (collector.pendingBytes() > 0) {
        std::fprintf(stderr, "decode: %zu trailing bytes do not make a whole frame\n",
                     collector.pendingBytes());
        return 1;
    }
    return status;
}

const CommandRegistrar registrar{
    {"decode", "[--reveal] [HEX...]  framed hex (args or stdin) -> one JSON line per message", run}};

}  // namespace
}  // namespace kestrune::testphone
