#pragma once
// HttpClient on libcurl, set up for talking to a router on the local network: plain http only, no
// redirects, no proxy (libcurl would send LAN requests to http_proxy), explicit time limits and a
// cap on the answer body.
#include "remote/http_client.hpp"

namespace kestrune {

class CurlHttpClient final : public HttpClient {
  public:
    CurlHttpClient();
    std::optional<HttpResponse> send(const HttpRequest& request) override;
};

}  // namespace kestrune
