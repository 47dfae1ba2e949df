#include "platform/linux/curl/curl_http_client.hpp"

#include "platform/linux/curl/curl_easy.hpp"

#include <memory>

namespace kestrune {

namespace {

bool hasLineBreak(const std::string& text) {
    return text.find_first_of("\r\n") != std::string::npos;
}

struct ListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

}  // namespace

CurlHttpClient::CurlHttpClient() {}

std::optional<HttpResponse> CurlHttpClient::send(const HttpRequest& request) {
    if (request.url.scheme() != "http") return std::nullopt;
    if (request.method != "GET" && request.method != "POST") return std::nullopt;
    CurlEasy easy = makeCurlEasy();
    if (!easy) return std::nullopt;
    std::unique_ptr<curl_slist, ListDeleter> headers;
    // A header value is never allowed to start a header line of its own.
    for (const auto& [name, value] : request.headers) {
        if (hasLineBreak(name) || hasLineBreak(value) || name.find(':') != std::string::npos)
            return std::nullopt;
        const std::string line = name + ": " + value;
        curl_slist* grown = curl_slist_append(headers.get(), line.c_str());
        if (!grown) return std::nullopt;
        (void)headers.release();
        headers.reset(grown);
    }
    if (request.method == "POST") {
        curl_slist* grown = curl_slist_append(headers.get(), "Expect:");
        if (!grown) return std::nullopt;
        (void)headers.release();
        headers.reset(grown);
    }
    const auto timeoutMs = std::chrono::duration_cast<std::chrono::milliseconds>(request.timeout).count();
    CappedBody sink;
    sink.cap = request.maxBody;
    CURL* e = easy.get();
    bool ok = curl_easy_setopt(e, CURLOPT_CURLU, request.url.handle()) == CURLE_OK;
    ok = ok && curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http") == CURLE_OK;
    ok = ok && curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK;
    ok = ok && curl_easy_setopt(e, CURLOPT_NOPROXY, "*") == CURLE_OK;
    ok = ok && curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L) == CURLE_OK;
    ok = ok && curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(timeoutMs)) == CURLE_OK;
    ok = ok && curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeoutMs)) == CURLE_OK;
    ok = ok &&
         curl_easy_setopt(e, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.maxBody)) == CURLE_OK;
    ok = ok && curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &appendCapped) == CURLE_OK;
    ok = ok && curl_easy_setopt(e, CURLOPT_WRITEDATA, &sink) == CURLE_OK;
    ok = ok && curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers.get()) == CURLE_OK;
    if (request.method == "POST") {
        ok = ok && curl_easy_setopt(e, CURLOPT_POST, 1L) == CURLE_OK;
        ok = ok && curl_easy_setopt(e, CURLOPT_POSTFIELDS, request.body.data()) == CURLE_OK;
        ok = ok && curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE,
                                    static_cast<curl_off_t>(request.body.size())) == CURLE_OK;
    }
    if (!ok || curl_easy_perform(e) != CURLE_OK || sink.overflow) return std::nullopt;
    HttpResponse response;
    if (curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &response.status) != CURLE_OK || response.status == 0)
        return std::nullopt;
    response.body = std::move(sink.body);
    return response;
}

}  // namespace kestrune
