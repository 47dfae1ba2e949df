#pragma once
// HTTPS fetches through libcurl on a worker thread; answers are posted to the main executor. Only
// https is spoken, redirects included; certificates are verified; the proxy is whatever libcurl
// reads from the environment (https_proxy, no_proxy).
#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "base/executor.hpp"
#include "base/serial_queue.hpp"
#include "platform/http_fetcher.hpp"

namespace kestrune {

struct CurlOptions {
    std::optional<std::string> caFile;  // trust only these certificates (tests); default: the system's
    long maxRedirects = 5;
};

class CurlHttpFetcher final : public HttpFetcher {
  public:
    explicit CurlHttpFetcher(Executor& main, CurlOptions options = {});
    // Gives up a fetch under way and waits for the worker to end.
    ~CurlHttpFetcher() override;
    void fetch(const FetchRequest& request, std::function<void(std::optional<FetchResponse>)> done) override;

  private:
    Executor& main_;
    CurlOptions options_;
    std::shared_ptr<std::atomic<bool>> stopping_;
    std::unique_ptr<SerialQueue> queue_;
};

}  // namespace kestrune
