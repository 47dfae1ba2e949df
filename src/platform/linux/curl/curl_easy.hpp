#pragma once
// What every libcurl user of ours shares: one global initialisation, an owned easy handle, and a
// body that stops the transfer once it would pass its cap.
#include <curl/curl.h>

#include <cstddef>
#include <memory>
#include <string>

namespace kestrune {

struct CurlEasyDeleter {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
using CurlEasy = std::unique_ptr<CURL, CurlEasyDeleter>;

// A new easy handle, libcurl initialised first (once per process); null when libcurl has none.
CurlEasy makeCurlEasy();

struct CappedBody {
    std::string body;
    std::size_t cap = 0;
    bool overflow = false;
};

// CURLOPT_WRITEFUNCTION for a CappedBody given as CURLOPT_WRITEDATA: past the cap it fails the
// transfer with a write error and sets overflow.
std::size_t appendCapped(char* data, std::size_t size, std::size_t count, void* cappedBody);

}  // namespace kestrune
