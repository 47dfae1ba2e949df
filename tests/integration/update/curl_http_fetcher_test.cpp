// libcurl fetches against a local HTTPS server: HTTPS only (redirects too), certificates checked,
// the body capped, the whole exchange bounded in time.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

#include "base/manual_executor.hpp"
#include "integration/update/https_test_server.hpp"
#include "platform/linux/curl/curl_http_fetcher.hpp"

namespace kestrune {
namespace {

using namespace std::chrono_literals;
using testing::CannedResponse;
using testing::HttpsTestServer;

// A plain TCP listener that counts nothing but whether anyone connected.
class PlainListener {
  public:
    // The port is left at zero, so the kernel picks a free one and getsockname reads it back for
    // url(). The socket is non-blocking so that wasContacted() can ask without waiting.
    PlainListener() {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        listen(fd_, 4);
        getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
    }
    ~PlainListener() { close(fd_); }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/version.json"; }
    // The kernel completes connections into the backlog without an accept, so a contact made
    // earlier is still found here. Each call takes one connection off the queue; with none
    // waiting, accept4 fails at once and the answer is false.
    bool wasContacted() const {
        const int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (c >= 0) close(c);
        return c >= 0;
    }

  private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
};

class CurlFetch : public ::testing::Test {
  protected:
    void SetUp() override {
        // libcurl takes proxies from these variables, and one set on the machine could draw away
        // requests meant for the local server.
        for (const char* v : {"https_proxy", "HTTPS_PROXY", "http_proxy", "all_proxy", "ALL_PROXY"})
            unsetenv(v);
        ASSERT_TRUE(server.ok()) << server.error();
    }
    // The outer optional is empty when no callback came within 60 s; the inner one is empty when
    // the callback reported a failed fetch. Tests check the outer first, so a fetch that never
    // answers isn't mistaken for a refusal.
    std::optional<std::optional<FetchResponse>> fetch(HttpFetcher& fetcher, FetchRequest request) {
        std::optional<std::optional<FetchResponse>> result;
        fetcher.fetch(request, [&](std::optional<FetchResponse> r) { result = std::move(r); });
        main.runUntil([&] { return result.has_value(); }, 60s);
        return result;
    }
    HttpsTestServer server;
    ManualExecutor main;
};

TEST_F(CurlFetch, AnswersAndRefusals) {
    PlainListener plain;
    server.serve("/feed", {200, "{\"ok\":1}", {}});
    server.serve("/missing", {404, "gone", {}});
    server.serve("/moved", {302, "", {"Location: /feed"}});
    server.serve("/downgrade", {302, "", {"Location: " + plain.url()}});
    server.serve("/cap", {200, std::string(1024, 'x'), {}});
    server.serve("/over", {200, std::string(1025, 'x'), {}});
    // With the test server's certificate trusted, the https refusals in the table can't be put
    // down to the certificate.
    CurlHttpFetcher fetcher(main, {server.caFile()});
    struct Case {
        std::string url;
        std::optional<long> status;  // nothing: the fetch fails
        std::size_t bodyBytes;
    };
    // A 404 is still an answer with its body, the 4 bytes of "gone". The followed redirect yields
    // the status and 8 bytes of /feed, not the 302.
    const Case cases[] = {
        {server.url("/feed"), 200, 8},
        {server.url("/missing"), 404, 4},
        {server.url("/moved"), 200, 8},     // an https redirect is followed
        {server.url("/downgrade"), {}, 0},  // a redirect to http is not
        {plain.url(), {}, 0},               // nor a plain-http address
        {server.url("/cap"), 200, 1024},    // exactly the cap
        {server.url("/over"), {}, 0},       // one byte more
        {"ftp://127.0.0.1/version.json", {}, 0},
    };
    for (const auto& c : cases) {
        // Every case has the same cap of 1024 bytes: a body of 1024 arrives whole, while 1025
        // fails the fetch and isn't cut short.
        const auto r = fetch(fetcher, {c.url, 20s, 1024});
        ASSERT_TRUE(r.has_value()) << c.url << ": no answer";
        ASSERT_EQ(r->has_value(), c.status.has_value()) << c.url;
        if (c.status) {
            EXPECT_EQ((*r)->status, *c.status) << c.url;
            EXPECT_EQ((*r)->body.size(), c.bodyBytes) << c.url;
        }
    }
    // A listener that never replies would make the fetch fail too, so failure alone proves little.
    // No connection at all shows that the http addresses were refused before anything was sent.
    EXPECT_FALSE(plain.wasContacted());
}

TEST_F(CurlFetch, CertificateIsVerified) {
    server.serve("/feed", {200, "{}", {}});
    // Only the missing CA file sets this fetch apart from the /feed case that succeeds above.
    CurlHttpFetcher untrusting(main, {});  // the system's authorities do not know the test certificate
    const auto r = fetch(untrusting, {server.url("/feed"), 20s, 1024});
    ASSERT_TRUE(r.has_value());
    EXPECT_FALSE(r->has_value());
}

TEST_F(CurlFetch, GivesUpAtTheTimeLimit) {
    server.serve("/silent", {200, "", {}, true});
    CurlHttpFetcher fetcher(main, {server.caFile()});
    const auto start = std::chrono::steady_clock::now();
    const auto r = fetch(fetcher, {server.url("/silent"), 1s, 1024});
    ASSERT_TRUE(r.has_value());
    EXPECT_FALSE(r->has_value());
    // The request's own limit is 1 s. The bound leaves room for a slow machine but stays under the
    // 60 s that fetch() would wait.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
}

}  // namespace
}  // namespace kestrune
