// connect --host ADDR --port N (--key-file PATH | --key-fd N) [--send JSON]... [--wait SECONDS] [--reveal]: a
// TLS-PSK session as the phone makes it (OpenSSL client, blocking socket, the phone's own frame code): sends
// each JSON control message, then prints every frame the host sends until it closes or the wait ends.
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "base/key_file.hpp"
#include "command.hpp"
#include "command_io.hpp"
#include "phone_frames.hpp"
#include "phone_packets.hpp"
#include "protocol/wire_message.hpp"
#include "stream_link.hpp"

namespace kestrune::testphone {
namespace {

using Clock = std::chrono::steady_clock;

struct Options {
    std::string host;
    int port = -1;
    Bytes connectionKey;
    std::vector<std::string> sends;
    double waitSeconds = 2.0;
    bool reveal = false;
};

// An unknown option, a missing value or a value out of range gives nullopt, which run answers with
// the usage text and status 2. A repeated --host, --port or --wait replaces the earlier value,
// while each --send adds a message in order.
std::optional<Options> parse(const std::vector<std::string>& args) {
    Options o;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        const bool hasValue = i + 1 < args.size();
        if (a == "--reveal") {
            o.reveal = true;
        } else if (a == "--host" && hasValue) {
            o.host = args[++i];
        } else if (a == "--port" && hasValue) {
            char* end = nullptr;
            const long port = std::strtol(args[++i].c_str(), &end, 10);
            // strtol stops at the first character that is no digit, so "80x" leaves end on the x
            // and is refused. The range is checked on the long, before it is narrowed to int.
            if (*end || port < 1 || port > 65535) return std::nullopt;
            o.port = static_cast<int>(port);
        } else if ((a == "--key-file" || a == "--key-fd") && hasValue) {
            std::string error;
            takeKeyOption(a, args[++i], o.connectionKey, error);
            // Failure is told by the error text alone: an empty string means the key was taken.
            if (!error.empty()) {
                std::fprintf(stderr, "connect: %s\n", error.c_str());
                return std::nullopt;
            }
        } else if (a == "--send" && hasValue) {
            o.sends.push_back(args[++i]);
        } else if (a == "--wait" && hasValue) {
            char* end = nullptr;
            o.waitSeconds = std::strtod(args[++i].c_str(), &end);
            // The range is written as a negation so that NaN, which strtod accepts and which fails
            // both comparisons, is refused too.
            if (*end || !(o.waitSeconds >= 0 && o.waitSeconds <= 3600)) return std::nullopt;
        } else {
            return std::nullopt;
        }
    }
    if (o.host.empty() || o.port < 0 || o.connectionKey.empty()) return std::nullopt;
    return o;
}

// Trouble with a single frame goes to stderr and leaves the exit status alone, so stdout holds
// nothing but decoded messages and media summaries.
void printFrame(const PhoneFrame& frame, bool reveal) {
    if (frame.kind == rawValue(WireKind::control)) {
        auto message = readPhoneMessage(frame.payload);
        if (message) {
            std::printf("%s\n", describeControl(*message, reveal).c_str());
        } else {
            std::fprintf(stderr, "connect: a control payload of %zu bytes does not decode\n",
                         frame.payload.size());
        }
    } else if (auto media = describeMediaFrame(frame.kind, frame.payload)) {
        std::printf("%s\n", media->c_str());
    } else {
        std::fprintf(stderr, "connect: frame of kind %u (%zu bytes) skipped\n", frame.kind,
                     frame.payload.size());
    }
    // A piped stdout is buffered in full; the flush lets a reader see each line while the session
    // is still waiting.
    std::fflush(stdout);
}

// Returns 2 for a message that cannot be framed, 1 for a failed link or an oversized frame, and 0
// when the wait ends or the host closes cleanly.
int session(StreamLink& link, const Options& o) {
    for (std::size_t i = 0; i < o.sends.size(); ++i) {
        // Messages are framed one at a time just before sending, so when the second is invalid the
        // first has already gone out.
        auto frame = frameControlText(o.sends[i]);
        if (!frame) {
            std::fprintf(stderr, "connect: message %zu: %s\n", i + 1, frame.error().c_str());
            return 2;
        }
        if (!link.write(*frame)) {
            std::fprintf(stderr, "connect: sending message %zu failed\n", i + 1);
            return 1;
        }
    }
    // The wait starts after the last send and covers the whole reading phase; incoming data does
    // not extend it.
    const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                             std::chrono::duration<double>(o.waitSeconds));
    FrameCollector collector;
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        // The remainder is cut to whole milliseconds, so less than 1 ms counts as over. With
        // --wait 0 the session ends here without reading.
        if (left <= 0) return 0;
        auto bytes = link.read(64 * 1024, static_cast<int>(left));
        if (!bytes) {
            if (link.closedCleanly()) return 0;  // the host closed cleanly
            std::fprintf(stderr, "connect: the connection failed\n");
            return 1;
        }
        // A read may end in the middle of a frame or hold several. The collector outlives the
        // loop's turns to keep the partial tail, and the inner loop takes out each frame that is
        // complete.
        collector.append(*bytes);
        // The frames ahead of a bad header are the host's and are printed; then the link is over.
        while (auto frame = collector.next()) printFrame(*frame, o.reveal);
        if (collector.broken()) {
            std::fprintf(stderr, "connect: a frame announces more than 32 MiB\n");
            return 1;
        }
    }
}

int run(std::vector<std::string> args) {
    const auto options = parse(args);
    if (!options) {
        std::fprintf(stderr,
                     "usage: kestrune-testphone connect --host ADDR --port N (--key-file PATH | --key-fd N) "
                     "[--send JSON]... "
                     "[--wait SECONDS] [--reveal]\n");
        return 2;
    }
    StreamLink::Options linkOptions;
    linkOptions.host = options->host;
    linkOptions.port = options->port;
    linkOptions.connectionKey = options->connectionKey;
    linkOptions.command = "connect";
    auto link = StreamLink::open(linkOptions);
    if (!link) return 1;
    std::fprintf(stderr, "connect: TLS ready (%s)\n", link->cipherName().c_str());
    return session(*link, *options);
}

// Constructed during static initialisation, which puts the command in the registry before main
// looks it up. The string literals last as long as the program, as the string_view members need.
const CommandRegistrar registrar{{"connect",
                                  "--host ADDR --port N (--key-file PATH | --key-fd N) [--send JSON]... "
                                  "[--wait S]  TLS session: send, print replies",
                                  run}};

}  // namespace
}  // namespace kestrune::testphone
