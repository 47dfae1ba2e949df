#pragma once
// The service that answers a GET with the caller's public IPv4 address as plain text. Blocking: the
// port mapper calls it from its background job.
#include <optional>
#include <string>

namespace kestrune {

class PublicAddressEcho {
  public:
    virtual ~PublicAddressEcho() = default;
    // The body of a 200 answer from url; none on any failure, any other status or a body over the cap.
    virtual std::optional<std::string> fetch(const std::string& url) = 0;
};

}  // namespace kestrune
