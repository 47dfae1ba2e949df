#include "platform/linux/curl/curl_easy.hpp"

#include <mutex>

namespace kestrune {

CurlEasy makeCurlEasy() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    return CurlEasy(curl_easy_init());
}

std::size_t appendCapped(char* data, std::size_t size, std::size_t count, void* cappedBody) {
    auto* sink = static_cast<CappedBody*>(cappedBody);
    const std::size_t length = size * count;
    if (sink->body.size() + length > sink->cap) {
        sink->overflow = true;
        return 0;  // makes libcurl stop with a write error
    }
    sink->body.append(data, length);
    return length;
}

}  // namespace kestrune
