#pragma once
// Fetches one HTTPS document in the background; the answer comes back on the main executor.
#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>

namespace kestrune {

struct FetchRequest {
    std::string url;
    std::chrono::milliseconds timeout{15000};  // the whole exchange, redirects included
    std::size_t maxBodyBytes = 64 * 1024;      // a longer body fails the fetch
};

struct FetchResponse {
    long status = 0;
    std::string body;
};

class HttpFetcher {
  public:
    virtual ~HttpFetcher() = default;
    // done runs on the main executor exactly once: the response, or nothing when the fetch failed.
    virtual void fetch(const FetchRequest& request,
                       std::function<void(std::optional<FetchResponse>)> done) = 0;
};

}  // namespace kestrune
