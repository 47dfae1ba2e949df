// pair --host ADDR --port N --code-file PATH --secret-out PATH [--name NAME] [--wait S]
// Pairs as the phone does: TLS keyed by the pairing code, hello with a fresh X25519 key, the host's
// commitment, the phone's nonce, the reveal checked against the commitment, then the grant, whose
// sealed secret is opened and written as hex to a new file only its owner can read.
// Prints "check DDDDDD" once the check code is known and "granted HOSTID" at the end. Reads and writes
// the wire with its own JSON code. Exit status: 0 granted, 3 no TLS link (refused, or a wrong code), 4 the
// host ended the pairing without a grant, 1 any other failure, 2 usage.
#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "base/base64.hpp"
#include "base/key_file.hpp"
#include "command.hpp"
#include "phone_frames.hpp"
#include "phone_pairing.hpp"
#include "protocol/constants.hpp"
#include "stream_link.hpp"

namespace kestrune::testphone {
namespace {

using Clock = std::chrono::steady_clock;
using nlohmann::json;

constexpr std::uint32_t kControlKind = 1;

struct Options {
    StreamLink::Options link;
    std::string code;
    std::string secretOut;
    std::string name = "Test phone";
    // Covers the whole exchange after the link is open, not each answer by itself.
    double waitSeconds = 130;
};

// Besides reading options this loads the code file, so an unreadable code also ends in nullopt,
// with its reason printed ahead of the usage text.
std::optional<Options> parse(const std::vector<std::string>& args) {
    Options o;
    std::string codeFile;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        const bool hasValue = i + 1 < args.size();
        char* end = nullptr;
        if (a == "--host" && hasValue) {
            o.link.host = args[++i];
        } else if (a == "--port" && hasValue) {
            const long port = std::strtol(args[++i].c_str(), &end, 10);
            if (*end || port < 1 || port > 65535) return std::nullopt;
            o.link.port = static_cast<int>(port);
        } else if (a == "--code-file" && hasValue) {
            codeFile = args[++i];
        } else if (a == "--secret-out" && hasValue) {
            o.secretOut = args[++i];
        } else if (a == "--name" && hasValue) {
            o.name = args[++i];
        } else if (a == "--wait" && hasValue) {
            o.waitSeconds = std::strtod(args[++i].c_str(), &end);
            // Unlike a plain pair of rejecting comparisons, the negated range also refuses NaN.
            // Zero is refused, as it would leave no time for any answer.
            if (*end || !(o.waitSeconds > 0 && o.waitSeconds <= 600)) return std::nullopt;
        } else {
            return std::nullopt;
        }
    }
    if (o.link.host.empty() || o.link.port <= 0 || codeFile.empty() || o.secretOut.empty())
        return std::nullopt;
    auto code = readPairingCodeFile(codeFile);
    if (!code) {
        std::fprintf(stderr, "pair: %s\n", code.error().c_str());
        return std::nullopt;
    }
    o.code = *code;
    // The TLS key is the prefix's bytes followed directly by the code's bytes, with no separator
    // or terminator. Both ends must build the same bytes or the handshake fails.
    o.link.connectionKey.assign(kPairingCodePrefix.begin(), kPairingCodePrefix.end());
    o.link.connectionKey.insert(o.link.connectionKey.end(), o.code.begin(), o.code.end());
    o.link.command = "pair";
    return o;
}

// status becomes the process exit status and why the text on stderr.
struct Failure {
    int status;
    std::string why;
};

// Holds the link by reference, so the link must outlive it. One deadline, fixed at construction,
// and one collector serve all messages, so a frame that arrives together with an earlier one is
// kept for the next call.
class Exchange {
  public:
    Exchange(StreamLink& link, double waitSeconds)
        : link_(link),
          deadline_(Clock::now() +
                    std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(waitSeconds))) {
    }

    bool send(const json& message) {
        const std::string text = message.dump();
        return link_.write(writeFrame(
            kControlKind, ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size())));
    }

    // The next control message as (case, value of "_0"), or a failure.
    std::variant<std::pair<std::string, json>, Failure> next() {
        for (;;) {
            // Buffered frames are used up before the clock or the link is looked at, so an answer
            // already received counts even if the deadline has just passed.
            while (auto frame = collector_.next()) {
                if (frame->kind != kControlKind) continue;
                // The last argument turns parse exceptions off; bad JSON yields a discarded value,
                // which is not an object and fails the check below.
                json doc = json::parse(frame->payload.begin(), frame->payload.end(), nullptr, false);
                if (!doc.is_object() || doc.size() != 1)
                    return Failure{1, "a control message that is no object"};
                auto it = doc.begin();
                // For {"pairingCommit":{"_0":"abc"}} this gives "pairingCommit" and "abc". A body
                // that is no object, or has no "_0", gives a null value, which the callers' type
                // checks then refuse.
                return std::pair{it.key(), it.value().is_object() ? it.value().value("_0", json()) : json()};
            }
            if (collector_.broken()) return Failure{1, "a frame announces more than 32 MiB"};
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now()).count();
            if (left <= 0) return Failure{1, "no answer in time"};
            // A single read waits at most one second, and the loop then measures the time left
            // again.
            auto bytes = link_.read(64 * 1024, static_cast<int>(std::min<long long>(left, 1000)));
            if (!bytes) return Failure{4, "the host ended the pairing"};
            collector_.append(*bytes);
        }
    }

    // The next message, which must be of this case with a value.
    std::variant<json, Failure> expect(const std::string& name) {
        auto got = next();
        if (auto* f = std::get_if<Failure>(&got)) return *f;
        auto& [caseName, value] = std::get<0>(got);
        // Messages are accepted strictly in protocol order: another case is not skipped but ends
        // the pairing with status 1.
        if (caseName != name) return Failure{1, "expected " + name + ", got " + caseName};
        return value;
    }

  private:
    StreamLink& link_;
    Clock::time_point deadline_;
    FrameCollector collector_;
};

std::optional<Bytes> bytesMember(const json& object, const char* name, std::size_t size) {
    // contains must come before the indexing, because operator[] on a const json object requires
    // the key to exist.
    if (!object.is_object() || !object.contains(name) || !object[name].is_string()) return std::nullopt;
    auto bytes = base64Decode(object[name].get<std::string>());
    // The size is that of the decoded bytes, not of the base64 text: 32 bytes take 44 characters
    // with padding.
    if (!bytes || bytes->size() != size) return std::nullopt;
    return bytes;
}

bool writeSecret(const std::string& path, const Bytes& secret) {
    // O_EXCL makes an existing path fail, so an earlier secret is never overwritten, and mode 0600
    // applies from the moment the file is created.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    std::string text = toHex(secret) + "\n";
    // A short write counts as failure, and fsync has to succeed before the secret is reported as
    // stored.
    const bool ok =
        ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) && ::fsync(fd) == 0;
    // The hex text is as secret as the bytes it spells. OPENSSL_cleanse is used because a plain
    // memset of a buffer about to be freed may be optimised away.
    OPENSSL_cleanse(text.data(), text.size());
    // close stands first in the condition so that the descriptor is closed even when the write
    // failed.
    return ::close(fd) == 0 && ok;
}

// The order of steps carries the protocol: the phone reveals its nonce only after it holds the
// host's commitment, so the host cannot choose its key or nonce to suit that nonce. Each failed
// step returns at once, and the secret file is written last.
int pair(StreamLink& link, const Options& o) {
    auto key = PhonePairingKey::generate();
    Bytes nonce(32);
    // Both the key pair and the nonce are made anew for each run, so nothing from an earlier
    // pairing is used again.
    if (!key || RAND_bytes(nonce.data(), static_cast<int>(nonce.size())) != 1) return 1;
    Exchange exchange(link, o.waitSeconds);
    const Bytes phoneKey = key->publicKey();
    if (!exchange.send({{"hello",
                         {{"_0",
                           {{"deviceName", o.name},
                            {"protocolVersion", 2},
                            {"pairingPublicKey", base64Encode(phoneKey)}}}}}})) {
        std::fprintf(stderr, "pair: sending hello failed\n");
        return 1;
    }
    auto fail = [](const Failure& f) {
        std::fprintf(stderr, "pair: %s\n", f.why.c_str());
        return f.status;
    };
    auto commitValue = exchange.expect("pairingCommit");
    if (auto* f = std::get_if<Failure>(&commitValue)) return fail(*f);
    // The type is tested first because get<std::string> throws on a JSON value that is not a
    // string.
    auto commit = std::get<json>(commitValue).is_string()
                      ? base64Decode(std::get<json>(commitValue).get<std::string>())
                      : std::nullopt;
    if (!commit || commit->size() != 32) return fail({1, "the commitment is not 32 bytes"});
    if (!exchange.send({{"pairingNonce", {{"_0", base64Encode(nonce)}}}}))
        return fail({1, "sending the nonce failed"});

    auto revealValue = exchange.expect("pairingReveal");
    if (auto* f = std::get_if<Failure>(&revealValue)) return fail(*f);
    const auto hostKey = bytesMember(std::get<json>(revealValue), "hostPublicKey", 32);
    const auto hostNonce = bytesMember(std::get<json>(revealValue), "nonce", 32);
    if (!hostKey || !hostNonce) return fail({1, "the reveal needs a 32-byte key and a 32-byte nonce"});
    // Checked before the check code is printed, so no code is shown for a key and nonce other than
    // those the host committed to.
    if (!revealMatchesCommitment(*commit, *hostKey, *hostNonce))
        return fail({1, "the reveal does not match the commitment"});
    std::printf("check %s\n", phoneCheckCode(phoneKey, *hostKey, nonce, *hostNonce).c_str());
    // The process goes on to wait for the grant, so without the flush a piped reader could get the
    // check code only at exit.
    std::fflush(stdout);

    auto grantValue = exchange.expect("pairingGrant");
    if (auto* f = std::get_if<Failure>(&grantValue)) return fail(*f);
    const json& grant = std::get<json>(grantValue);
    const auto grantKey = bytesMember(grant, "hostPublicKey", 32);
    const auto sealed = bytesMember(grant, "sealedSecret", 60);
    // contains also returns false when the grant is not an object, so the indexing after it is
    // reached only for a key that exists.
    if (!grant.contains("hostID") || !grant["hostID"].is_string() || !grantKey || !sealed)
        return fail({1, "the grant needs a host ID, a 32-byte key and a 60-byte sealed secret"});
    // The check code was computed from the reveal's key. A different key here would be one that
    // the code never covered, so it is refused before any shared key is derived.
    if (*grantKey != *hostKey) return fail({1, "the grant names another host key than the reveal"});
    const auto shared = key->sharedKey(*grantKey);
    auto secret = shared ? openSealedSecret(*shared, *sealed) : std::nullopt;
    if (!secret || secret->size() != 32) return fail({1, "the sealed secret does not open"});
    const bool written = writeSecret(o.secretOut, *secret);
    // Wiped before written is looked at, so the secret is cleared from this buffer on both
    // outcomes.
    OPENSSL_cleanse(secret->data(), secret->size());
    if (!written) return fail({1, "cannot write the secret to a new file"});
    // Printed only after the file has been written and closed, so a caller that sees "granted" can
    // read the secret.
    std::printf("granted %s\n", grant["hostID"].get<std::string>().c_str());
    std::fflush(stdout);
    return 0;
}

int run(std::vector<std::string> args) {
    const auto options = parse(args);
    if (!options) {
        std::fprintf(stderr,
                     "usage: kestrune-testphone pair --host ADDR --port N --code-file PATH --secret-out PATH "
                     "[--name NAME] [--wait SECONDS]\n");
        return 2;
    }
    auto link = StreamLink::open(options->link);
    // The separate status 3 lets a caller tell a link that never opened from a pairing that failed
    // later.
    if (!link) return 3;
    return pair(*link, *options);
}

const CommandRegistrar registrar{
    {"pair", "--host ADDR --port N --code-file PATH --secret-out PATH  pair by code, store the secret", run}};

}  // namespace
}  // namespace kestrune::testphone
