#pragma once
// The phone's side for transport tests, written straight against OpenSSL with blocking sockets and
// frames from literal bytes, so that nothing of the host's own TLS or framing code is on both ends.
// Run it on its own thread while the test thread drives the host's executor.
#include <memory>
#include <optional>
#include <string>

#include "base/bytes.hpp"

struct ssl_st;
struct ssl_ctx_st;

namespace kestrune::testing {

class RawTLSPeer {
  public:
    // Connects to 127.0.0.1:port and runs the handshake; none when it fails (failure() says why).
    static std::unique_ptr<RawTLSPeer> connect(std::uint16_t port, ByteView psk, const std::string& identity,
                                               std::string* failure = nullptr);
    // Runs the client handshake over an already connected blocking socket (taking it over).
    static std::unique_ptr<RawTLSPeer> overSocket(int fd, ByteView psk, const std::string& identity,
                                                  std::string* failure = nullptr) {
        return handshake(fd, false, psk, identity, failure);
    }
    // Accepts one connection on a listening socket and runs the server handshake.
    static std::unique_ptr<RawTLSPeer> accept(int listenFd, ByteView psk, std::string* failure = nullptr);
    ~RawTLSPeer();

    bool write(ByteView bytes);
    // Reads exactly n bytes (5 s limit); none on a timeout, an error or the end of the stream.
    std::optional<Bytes> read(std::size_t n);
    // close_notify, then FIN.
    void closeCleanly();
    // FIN without close_notify (a killed app).
    void closeAbruptly();
    // RST.
    void reset();

  private:
    RawTLSPeer(int fd, ssl_ctx_st* ctx, ssl_st* ssl) : fd_(fd), ctx_(ctx), ssl_(ssl) {}
    static std::unique_ptr<RawTLSPeer> handshake(int fd, bool server, ByteView psk,
                                                 const std::string& identity, std::string* failure);
    int fd_;
    ssl_ctx_st* ctx_;
    ssl_st* ssl_;
};

// A plain TCP socket bound to 127.0.0.1 on a free port (listening when asked), or connected to one
// (blocking); -1 on failure.
int loopbackSocket(bool listening);
int connectLoopback(std::uint16_t port);

// Raw frame bytes: kind u32 BE, length u32 BE, payload.
Bytes literalFrame(std::uint32_t kind, ByteView payload);
Bytes literalHeader(std::uint32_t kind, std::uint32_t length);

}  // namespace kestrune::testing
