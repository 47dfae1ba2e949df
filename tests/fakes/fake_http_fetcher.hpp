#pragma once
// Fetches that wait until the test answers them, on the main executor as the real fetcher does.
#include <functional>
#include <optional>
#include <vector>

#include "fakes/call_log.hpp"
#include "platform/http_fetcher.hpp"

namespace kestrune::testing {

class FakeHttpFetcher final : public HttpFetcher, public RecordsCalls {
  public:
    FakeHttpFetcher() : RecordsCalls("http") {}

    struct Pending {
        FetchRequest request;
        std::function<void(std::optional<FetchResponse>)> done;
    };
    std::vector<Pending> pending;

    void fetch(const FetchRequest& request, std::function<void(std::optional<FetchResponse>)> done) override {
        record("fetch " + request.url);
        pending.push_back({request, std::move(done)});
    }
    void answer(std::optional<FetchResponse> response) {
        auto next = std::move(pending.front());
        pending.erase(pending.begin());
        next.done(std::move(response));
    }
};

}  // namespace kestrune::testing
