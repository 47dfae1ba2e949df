#include "platform/linux/curl/curl_public_address_echo.hpp"

#include "platform/linux/curl/curl_easy.hpp"

#include <memory>

#include "remote/url.hpp"

namespace kestrune {
namespace {}  // namespace

CurlPublicAddressEcho::CurlPublicAddressEcho(CurlEchoOptions options) : options_(std::move(options)) {}

std::optional<std::string> CurlPublicAddressEcho::fetch(const std::string& text) {
    const auto url = Url::parse(text);
    if (!url || url->scheme() != "https") return std::nullopt;
    CurlEasy easy = makeCurlEasy();
    if (!easy) return std::nullopt;
    CURL* e = easy.get();
    CappedBody sink;
    sink.cap = options_.maxBody;
    const long timeoutMs = static_cast<long>(options_.timeout.count());
    bool ok = curl_easy_setopt(e, CURLOPT_CURLU, url->handle()) == CURLE_OK;
    ok = ok && curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "https") == CURLE_OK;
    ok = ok && curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK;
    ok = ok && curl_easy_setopt(e, CURLOPT_NOPROXY, "*") == CURLE_OK;
    ok = ok && curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L) == CURLE_OK;
    ok = ok && curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK;
    ok = ok && curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK;
    ok = ok && curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, timeoutMs) == CURLE_OK;
    ok = ok && curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, timeoutMs) == CURLE_OK;
    ok = ok && curl_easy_setopt(e, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(options_.maxBody)) ==
                   CURLE_OK;
    ok = ok && curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &appendCapped) == CURLE_OK;
    ok = ok && curl_easy_setopt(e, CURLOPT_WRITEDATA, &sink) == CURLE_OK;
    if (options_.caFile) ok = ok && curl_easy_setopt(e, CURLOPT_CAINFO, options_.caFile->c_str()) == CURLE_OK;
    if (!ok || curl_easy_perform(e) != CURLE_OK || sink.overflow) return std::nullopt;
    long status = 0;
    if (curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK || status != 200)
        return std::nullopt;
    return std::move(sink.body);
}

}  // namespace kestrune
