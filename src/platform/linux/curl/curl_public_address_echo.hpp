#pragma once
// The public-address echo over libcurl: https only, peer verification on, no redirects, no proxy (a
// proxy would report its own address), 5 s for the whole exchange and a body of at most 64 bytes.
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

#include "remote/public_address_echo.hpp"

namespace kestrune {

struct CurlEchoOptions {
    std::optional<std::string> caFile;  // trust only these certificates (tests); default: the system's
    std::chrono::milliseconds timeout{5000};
    std::size_t maxBody = 64;
};

class CurlPublicAddressEcho final : public PublicAddressEcho {
  public:
    explicit CurlPublicAddressEcho(CurlEchoOptions options = {});
    std::optional<std::string> fetch(const std::string& url) override;

  private:
    CurlEchoOptions options_;
};

}  // namespace kestrune
