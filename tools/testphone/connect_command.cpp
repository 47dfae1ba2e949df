// connect --host ADDR --port N --key HEX [--send JSON]... [--wait SECONDS] [--reveal]: a TLS-PSK
// session as the phone makes it (OpenSSL client, blocking socket, the phone's own frame code): sends
// each JSON control message, then prints every frame the host sends until it closes or the wait ends.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "command.hpp"
#include "command_io.hpp"
#include "phone_frames.hpp"
#include "phone_packets.hpp"
#include "protocol/constants.hpp"
#include "protocol/wire_message.hpp"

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

struct Psk {
    unsigned char key[32];
};

int pskIndex() {
    static const int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return index;
}

unsigned int clientKey(SSL* ssl, const char*, char* identity, unsigned int maxIdentity, unsigned char* psk,
                       unsigned int maxPsk) {
    const auto* key = static_cast<const Psk*>(SSL_get_ex_data(ssl, pskIndex()));
    if (!key || kTLSIdentity.size() + 1 > maxIdentity || sizeof key->key > maxPsk) return 0;
    std::memcpy(identity, kTLSIdentity.data(), kTLSIdentity.size());
    identity[kTLSIdentity.size()] = '\0';
    std::memcpy(psk, key->key, sizeof key->key);
    return sizeof key->key;
}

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
            if (*end || port < 1 || port > 65535) return std::nullopt;
            o.port = static_cast<int>(port);
        } else if (a == "--key" && hasValue) {
            if (!fromHex(args[++i], o.connectionKey) || o.connectionKey.empty()) return std::nullopt;
        } else if (a == "--send" && hasValue) {
            o.sends.push_back(args[++i]);
        } else if (a == "--wait" && hasValue) {
            char* end = nullptr;
            o.waitSeconds = std::strtod(args[++i].c_str(), &end);
            if (*end || !(o.waitSeconds >= 0 && o.waitSeconds <= 3600)) return std::nullopt;
        } else {
            return std::nullopt;
        }
    }
    if (o.host.empty() || o.port < 0 || o.connectionKey.empty()) return std::nullopt;
    return o;
}

int connectTo(const std::string& host, int port) {
    sockaddr_storage storage{};
    socklen_t length = 0;
    auto* four = reinterpret_cast<sockaddr_in*>(&storage);
    auto* six = reinterpret_cast<sockaddr_in6*>(&storage);
    if (::inet_pton(AF_INET, host.c_str(), &four->sin_addr) == 1) {
        four->sin_family = AF_INET;
        four->sin_port = htons(static_cast<std::uint16_t>(port));
        length = sizeof *four;
    } else if (::inet_pton(AF_INET6, host.c_str(), &six->sin6_addr) == 1) {
        six->sin6_family = AF_INET6;
        six->sin6_port = htons(static_cast<std::uint16_t>(port));
        length = sizeof *six;
    } else {
        std::fprintf(stderr, "connect: --host must be a numeric address\n");
        return -1;
    }
    const int fd = ::socket(storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    timeval timeout{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);  // bounds the handshake
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&storage), length) != 0) {
        std::fprintf(stderr, "connect: %s\n", std::strerror(errno));
        ::close(fd);
        return -1;
    }
    return fd;
}

void printFrame(const PhoneFrame& frame, bool reveal) {
    if (frame.kind == rawValue(WireKind::control)) {
        auto message = ControlMessage::decode(frame.payload);
        if (message) {
            std::printf("%s\n", describeControl(*message, reveal).c_str());
        } else {
            std::fprintf(stderr, "connect: a control payload of %zu bytes does not decode\n", frame.payload.size());
        }
    } else if (auto media = describeMediaFrame(frame.kind, frame.payload)) {
        std::printf("%s\n", media->c_str());
    } else {
        std::fprintf(stderr, "connect: frame of kind %u (%zu bytes) skipped\n", frame.kind, frame.payload.size());
    }
    std::fflush(stdout);
}

int session(SSL* ssl, int fd, const Options& o) {
    for (std::size_t i = 0; i < o.sends.size(); ++i) {
        auto frame = frameControlText(o.sends[i]);
        if (!frame) {
            std::fprintf(stderr, "connect: message %zu: %s\n", i + 1, frame.error().c_str());
            return 2;
        }
        std::size_t written = 0;
        if (SSL_write_ex(ssl, frame->data(), frame->size(), &written) != 1) {
            std::fprintf(stderr, "connect: sending message %zu failed\n", i + 1);
            return 1;
        }
    }
    const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                             std::chrono::duration<double>(o.waitSeconds));
    FrameCollector collector;
    Bytes buffer(64 * 1024);
    for (;;) {
        if (SSL_pending(ssl) == 0) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0) return 0;
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left)) == 0) return 0;
        }
        std::size_t got = 0;
        if (SSL_read_ex(ssl, buffer.data(), buffer.size(), &got) != 1) {
            const int error = SSL_get_error(ssl, 0);
            ERR_clear_error();
            if (error == SSL_ERROR_ZERO_RETURN) return 0;  // the host closed cleanly
            std::fprintf(stderr, "connect: the connection failed\n");
            return 1;
        }
        collector.append(ByteView(buffer.data(), got));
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
                     "usage: kestrune-testphone connect --host ADDR --port N --key HEX [--send JSON]... "
                     "[--wait SECONDS] [--reveal]\n");
        return 2;
    }
    // The pre-shared key, derived as the phone does: HMAC-SHA256(connection key, label).
    Psk psk{};
    std::size_t pskLength = 0;
    if (!EVP_Q_mac(nullptr, "HMAC", nullptr, "SHA256", nullptr, options->connectionKey.data(),
                   options->connectionKey.size(), reinterpret_cast<const unsigned char*>(kTLSKeyLabel.data()),
                   kTLSKeyLabel.size(), psk.key, sizeof psk.key, &pskLength)) {
        return 1;
    }
    const int fd = connectTo(options->host, options->port);
    if (fd < 0) return 1;
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    SSL_CTX_set_max_proto_version(ctx, TLS1_2_VERSION);
    SSL_CTX_set_cipher_list(ctx, "ECDHE-PSK-CHACHA20-POLY1305");
    SSL_CTX_set_options(ctx, SSL_OP_NO_TICKET | SSL_OP_IGNORE_UNEXPECTED_EOF);
    SSL_CTX_set_psk_client_callback(ctx, clientKey);
    SSL* ssl = SSL_new(ctx);
    SSL_set_ex_data(ssl, pskIndex(), &psk);
    SSL_set_fd(ssl, fd);
    int status = 1;
    if (SSL_connect(ssl) == 1) {
        std::fprintf(stderr, "connect: TLS ready (%s)\n", SSL_get_cipher_name(ssl));
        status = session(ssl, fd, *options);
        SSL_shutdown(ssl);
    } else {
        const unsigned long e = ERR_get_error();
        std::fprintf(stderr, "connect: TLS handshake failed: %s\n", e ? ERR_reason_error_string(e) : "closed");
    }
    ERR_clear_error();
    SSL_free(ssl);
    SSL_CTX_free(ctx);
    ::close(fd);
    OPENSSL_cleanse(psk.key, sizeof psk.key);
    return status;
}

const CommandRegistrar registrar{
    {"connect", "--host ADDR --port N --key HEX [--send JSON]... [--wait S]  TLS session: send, print replies", run}};

}  // namespace
}  // namespace kestrune::testphone
