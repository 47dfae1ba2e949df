#pragma once
// Fails the test when the port mapper would send anything outside the test's own network: loopback
// (127/8, ::1) and the addresses a test names for the namespaces or in-memory routers it made.
#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <set>
#include <string>

#include "remote/http_client.hpp"
#include "remote/ip_address.hpp"
#include "remote/public_address_echo.hpp"
#include "remote/udp_exchange.hpp"
#include "remote/url.hpp"

namespace kestrune::testing {

class NetworkFence {
  public:
    void allow(const std::string& host) {
        std::lock_guard lock(mutex_);
        allowed_.insert(host);
    }
    bool permits(std::string host) const {
        if (host.size() > 2 && host.front() == '[' && host.back() == ']')
            host = host.substr(1, host.size() - 2);
        if (const auto v4 = strictIPv4(host); v4 && isLoopbackIPv4(*v4)) return true;
        if (host == "::1") return true;
        std::lock_guard lock(mutex_);
        return allowed_.count(host) > 0;
    }
    // Records a failure for a destination outside; true when the destination is inside.
    bool check(const char* what, const std::string& host) const {
        if (permits(host)) return true;
        const std::string breach = std::string(what) + " to " + host + ", outside the test's own network";
        if (onBreach)
            onBreach(breach);
        else
            ADD_FAILURE() << breach;
        return false;
    }
    // Where a breach is reported outside a test (a tool run by one); a test failure by default.
    std::function<void(const std::string&)> onBreach;

  private:
    mutable std::mutex mutex_;
    std::set<std::string> allowed_;
};

class FencedUdpExchange final : public UdpExchange {
  public:
    FencedUdpExchange(UdpExchange& inner, const NetworkFence& fence) : inner_(inner), fence_(fence) {}
    std::vector<Bytes> sendUDP(const UdpRequest& request) override {
        if (!fence_.check("UDP", request.host)) return {};
        return inner_.sendUDP(request);
    }

  private:
    UdpExchange& inner_;
    const NetworkFence& fence_;
};

class FencedHttpClient final : public HttpClient {
  public:
    FencedHttpClient(HttpClient& inner, const NetworkFence& fence) : inner_(inner), fence_(fence) {}
    std::optional<HttpResponse> send(const HttpRequest& request) override {
        if (!fence_.check("HTTP", request.url.host())) return std::nullopt;
        return inner_.send(request);
    }

  private:
    HttpClient& inner_;
    const NetworkFence& fence_;
};

class FencedEcho final : public PublicAddressEcho {
  public:
    FencedEcho(PublicAddressEcho& inner, const NetworkFence& fence) : inner_(inner), fence_(fence) {}
    std::optional<std::string> fetch(const std::string& url) override {
        const auto parsed = Url::parse(url);
        if (!fence_.check("echo", parsed ? parsed->host() : url)) return std::nullopt;
        return inner_.fetch(url);
    }

  private:
    PublicAddressEcho& inner_;
    const NetworkFence& fence_;
};

}  // namespace kestrune::testing
