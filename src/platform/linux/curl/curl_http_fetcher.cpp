#include "platform/linux/curl/curl_http_fetcher.hpp"

#include "platform/linux/curl/curl_easy.hpp"

#include <mutex>

namespace kestrune {
namespace {

struct Transfer {
    std::string body;
    std::size_t maxBody = 0;
    bool tooLong = false;
    std::atomic<bool>* stopping = nullptr;
};

std::size_t writeBody(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const std::size_t n = size * count;
    if (t->body.size() + n > t->maxBody) {
        t->tooLong = true;
        return 0;  // fails the transfer
    }
    t->body.append(data, n);
    return n;
}

int progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<Transfer*>(user)->stopping->load() ? 1 : 0;
}

std::optional<FetchResponse> perform(const FetchRequest& request, const CurlOptions& options,
                                     std::atomic<bool>& stopping) {
    CurlEasy easy = makeCurlEasy();
    if (!easy) return std::nullopt;
    CURL* curl = easy.get();
    Transfer t;
    t.maxBody = request.maxBodyBytes;
    t.stopping = &stopping;
    bool set =
        curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str()) == CURLE_OK &&
        curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https") == CURLE_OK &&
        curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https") == CURLE_OK &&
        curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L) == CURLE_OK &&
        curl_easy_setopt(curl, CURLOPT_MAXREDIRS, options.maxRedirects) == CURLE_OK &&
        curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count())) == CURLE_OK &&
        curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
        curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK &&
        curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK &&
        curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.maxBodyBytes)) ==
            CURLE_OK &&
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, writeBody) == CURLE_OK &&
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t) == CURLE_OK &&
        curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, progress) == CURLE_OK &&
        curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &t) == CURLE_OK &&
        curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L) == CURLE_OK;
    if (set && options.caFile)
        set = curl_easy_setopt(curl, CURLOPT_CAINFO, options.caFile->c_str()) == CURLE_OK;
    std::optional<FetchResponse> response;
    if (set && curl_easy_perform(curl) == CURLE_OK && !t.tooLong) {
        long status = 0;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        response = FetchResponse{status, std::move(t.body)};
    }
    return response;
}

}  // namespace

CurlHttpFetcher::CurlHttpFetcher(Executor& main, CurlOptions options)
    : main_(main),
      options_(std::move(options)),
      stopping_(std::make_shared<std::atomic<bool>>(false)),
      queue_(std::make_unique<SerialQueue>("Kestrune.Fetch")) {}

CurlHttpFetcher::~CurlHttpFetcher() {
    stopping_->store(true);
    queue_.reset();
}

void CurlHttpFetcher::fetch(const FetchRequest& request,
                            std::function<void(std::optional<FetchResponse>)> done) {
    queue_->async([request, options = options_, stopping = stopping_, &main = main_, done = std::move(done)] {
        auto response = perform(request, options, *stopping);
        if (stopping->load()) return;
        main.post([done, response = std::move(response)] { done(response); });
    });
}

}  // namespace kestrune
