// The public-address echo over libcurl against a local HTTPS server with a certificate of the test's
// own: only a verified 200 answer of at most 64 bytes counts, redirects are not followed and the
// proxy settings of the environment are ignored.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>

#include "integration/update/https_test_server.hpp"
#include "platform/linux/curl/curl_public_address_echo.hpp"

namespace kestrune {
namespace {

using testing::CannedResponse;
using testing::HttpsTestServer;

class EchoTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!server.ok()) GTEST_SKIP() << server.error();
    }
    CurlPublicAddressEcho trusting(std::chrono::milliseconds timeout = std::chrono::milliseconds(5000)) {
        return CurlPublicAddressEcho(CurlEchoOptions{server.caFile(), timeout, 64});
    }
    HttpsTestServer server;
};

TEST_F(EchoTest, AnswersAreTakenOnlyFromAVerifiedOkAnswerWithinTheCap) {
    struct Row {
        const char* name;
        CannedResponse response;
        std::optional<std::string> expected;
    };
    const std::vector<Row> table = {
        {"address", {200, "198.51.100.4\n", {}, false}, "198.51.100.4\n"},
        {"64 bytes", {200, std::string(64, '1'), {}, false}, std::string(64, '1')},
        {"65 bytes", {200, std::string(65, '1'), {}, false}, std::nullopt},
        {"not found", {404, "198.51.100.4", {}, false}, std::nullopt},
        {"server error", {500, "198.51.100.4", {}, false}, std::nullopt},
        {"redirect", {302, "", {"Location: /elsewhere"}, false}, std::nullopt},
    };
    server.serve("/elsewhere", {200, "203.0.113.99", {}, false});
    auto echo = trusting();
    for (const auto& row : table) {
        SCOPED_TRACE(row.name);
        server.serve("/ip", row.response);
        EXPECT_EQ(echo.fetch(server.url("/ip")), row.expected);
    }
    EXPECT_EQ(server.requests("/elsewhere"), 0);
}

TEST_F(EchoTest, AnUntrustedCertificateOrPlainHttpGivesNothing) {
    server.serve("/ip", {200, "198.51.100.4", {}, false});
    CurlPublicAddressEcho systemTrust;
    EXPECT_EQ(systemTrust.fetch(server.url("/ip")), std::nullopt);
    auto echo = trusting();
    EXPECT_EQ(echo.fetch("http://127.0.0.1:" + std::to_string(server.port()) + "/ip"), std::nullopt);
    EXPECT_EQ(echo.fetch("not a url"), std::nullopt);
    EXPECT_EQ(server.requests("/ip"), 0);
}

TEST_F(EchoTest, ProxySettingsAreIgnored) {
    server.serve("/ip", {200, "198.51.100.4", {}, false});
    // A proxy would answer with its own address; this one does not even exist.
    ::setenv("https_proxy", "http://127.0.0.1:9", 1);
    ::setenv("HTTPS_PROXY", "http://127.0.0.1:9", 1);
    ::setenv("all_proxy", "http://127.0.0.1:9", 1);
    const auto answer = trusting().fetch(server.url("/ip"));
    ::unsetenv("https_proxy");
    ::unsetenv("HTTPS_PROXY");
    ::unsetenv("all_proxy");
    EXPECT_EQ(answer, "198.51.100.4");
}

TEST_F(EchoTest, ASilentServerEndsAtTheTimeLimit) {
    server.serve("/ip", {200, "198.51.100.4", {}, true});
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(trusting(std::chrono::milliseconds(300)).fetch(server.url("/ip")), std::nullopt);
    // Bounded by the limit, not by the server: generous for a loaded machine.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
    server.release();
}

}  // namespace
}  // namespace kestrune
