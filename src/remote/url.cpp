#include "remote/url.hpp"

#include <curl/curl.h>

namespace kestrune {

namespace {
std::string part(CURLU* handle, CURLUPart which) {
    char* value = nullptr;
    if (curl_url_get(handle, which, &value, 0) != CURLUE_OK || !value) return {};
    std::string out(value);
    curl_free(value);
    return out;
}
}  // namespace

std::optional<Url> Url::parse(std::string_view text) {
    if (text.empty() || text.size() > 2048) return std::nullopt;
    CURLU* handle = curl_url();
    if (!handle) return std::nullopt;
    const std::string copy(text);
    if (curl_url_set(handle, CURLUPART_URL, copy.c_str(), 0) != CURLUE_OK) {
        curl_url_cleanup(handle);
        return std::nullopt;
    }
    return Url(handle);
}

std::optional<Url> Url::resolve(std::string_view relative) const {
    if (relative.empty() || relative.size() > 2048) return std::nullopt;
    CURLU* handle = curl_url_dup(handle_);
    if (!handle) return std::nullopt;
    const std::string copy(relative);
    if (curl_url_set(handle, CURLUPART_URL, copy.c_str(), 0) != CURLUE_OK) {
        curl_url_cleanup(handle);
        return std::nullopt;
    }
    return Url(handle);
}

Url::Url(const Url& other) : handle_(curl_url_dup(other.handle_)) {}

Url& Url::operator=(const Url& other) {
    if (this != &other) {
        CURLU* copy = curl_url_dup(other.handle_);
        curl_url_cleanup(handle_);
        handle_ = copy;
    }
    return *this;
}

Url::~Url() {
    curl_url_cleanup(handle_);
}

std::string Url::scheme() const {
    return part(handle_, CURLUPART_SCHEME);
}

std::string Url::host() const {
    return part(handle_, CURLUPART_HOST);
}

std::string Url::text() const {
    return part(handle_, CURLUPART_URL);
}

}  // namespace kestrune
