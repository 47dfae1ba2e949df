#pragma once
// The test phone's connection to the host (stream and connect commands): TLS-PSK over a blocking
// TCP socket, as the phone makes it, with an optional cap on how fast it reads (a slow phone link).
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/bytes.hpp"

namespace kestrune::testphone {

class StreamLink {
  public:
    struct Options {
        std::string host;  // numeric address
        int port = 0;
        Bytes connectionKey;
        // Bits per second the link reads at most; 0 reads as fast as the host sends.
        std::int64_t readBitsPerSecond = 0;
        // SO_RCVBUF while reading at a capped rate: the slow link's queue. Small, so that a slow reader is
        // felt by the host within a fraction of a second, as on a real slow link, instead of after
        // megabytes of kernel buffer.
        int receiveBuffer = 64 * 1024;
        std::string command = "stream";  // leads each message on standard error
    };
    // Connected and through the handshake, or none with the reason on standard error.
    static std::unique_ptr<StreamLink> open(const Options& options);
    ~StreamLink();
    StreamLink(const StreamLink&) = delete;
    StreamLink& operator=(const StreamLink&) = delete;

    bool write(ByteView bytes);
    // Up to max bytes within timeoutMs; an empty result on time-out; none once the link ended.
    std::optional<Bytes> read(std::size_t max, int timeoutMs);
    bool closedCleanly() const { return cleanEnd_; }
    std::string cipherName() const;

    struct State;
    explicit StreamLink(std::unique_ptr<State> state);

  private:
    std::unique_ptr<State> state_;
    bool cleanEnd_ = false;
};

}  // namespace kestrune::testphone
