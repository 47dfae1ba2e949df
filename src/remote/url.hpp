#pragma once
// A parsed URL held as libcurl's own URL handle. The HTTP client connects to this very handle, so
// the host a caller checked is the host that is connected to.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

using CURLU = struct Curl_URL;

namespace kestrune {

class Url {
  public:
    // An absolute URL; none when libcurl cannot parse it.
    static std::optional<Url> parse(std::string_view text);
    // relative resolved against this URL, as a browser would.
    std::optional<Url> resolve(std::string_view relative) const;

    Url(const Url& other);
    Url& operator=(const Url& other);
    Url(Url&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
    Url& operator=(Url&& other) noexcept {
        std::swap(handle_, other.handle_);
        return *this;
    }
    ~Url();

    std::string scheme() const;  // lower case
    std::string host() const;    // normalised: numeric IPv4 hosts in dotted form
    std::string text() const;
    bool operator==(const Url& other) const { return text() == other.text(); }

    // The handle, for the HTTP client only.
    CURLU* handle() const { return handle_; }

  private:
    explicit Url(CURLU* handle) : handle_(handle) {}
    CURLU* handle_ = nullptr;
};

}  // namespace kestrune
