#pragma once
// One HTTP exchange with a device on the local network. Blocking: callers run it on a worker.
#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/continuous_clock.hpp"
#include "remote/url.hpp"

namespace kestrune {

struct HttpRequest {
    explicit HttpRequest(Url target) : url(std::move(target)) {}
    Url url;
    std::string method = "GET";  // GET or POST
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    Duration timeout{};
    std::size_t maxBody = 0;  // a longer answer body fails the exchange
};

struct HttpResponse {
    long status = 0;
    std::string body;
};

class HttpClient {
  public:
    virtual ~HttpClient() = default;
    // The answer, or none on any transport failure, a URL that is not plain http, or a body above
    // the cap.
    virtual std::optional<HttpResponse> send(const HttpRequest& request) = 0;
};

}  // namespace kestrune
