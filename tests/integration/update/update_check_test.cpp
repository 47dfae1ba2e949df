// The update checker end to end: libcurl against a local HTTPS feed, the alerts it shows and the
// page it opens, on the virtual clock.
#include <gtest/gtest.h>

#include <cstdlib>

#include "app/update_checker.hpp"
#include "base/manual_executor.hpp"
#include "integration/update/https_test_server.hpp"
#include "platform/linux/curl/curl_http_fetcher.hpp"
#include "support/captured_log.hpp"

namespace kestrune {
namespace {

using namespace std::chrono_literals;
using testing::HttpsTestServer;

struct FixedSystem final : SystemVersion {
    bool isAtLeast(long major, long minor, long patch) override {
        return std::array<long, 3>{12, 0, 0} >= std::array<long, 3>{major, minor, patch};
    }
};

struct RecordedAlerts final : AlertPresenter {
    void show(const Alert& alert, std::function<void(std::size_t)> done) override {
        shown.push_back(alert);
        answer = std::move(done);
    }
    std::vector<Alert> shown;
    std::function<void(std::size_t)> answer;
};

struct RecordedOpener final : UrlOpener {
    bool open(const std::string& url) override {
        opened.push_back(url);
        return true;
    }
    std::vector<std::string> opened;
};

const std::string kInstallSteps =
    "To update: download it, quit Kestrune Host, then move the new one into ~/.local/bin and replace the old "
    "one. "
    "Your iPhone stays paired.";

class UpdateCheck : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const char* v : {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) unsetenv(v);
        ASSERT_TRUE(server.ok()) << server.error();
        downloadPage = server.url("/download/");
        makeChecker(server.url("/version.json"));
    }
    void makeChecker(const std::string& feed) {
        checker = std::make_shared<UpdateChecker>(
            main, UpdateChecker::Settings{feed, downloadPage, "1.2", "40"},
            UpdateChecker::Services{std::make_shared<CurlHttpFetcher>(main, CurlOptions{server.caFile()}),
                                    std::make_shared<FixedSystem>(), alerts, opener});
    }
    void feed(const std::string& body, int status = 200) {
        server.serve("/version.json", {status, body, {}});
    }
    // A manual check, up to its alert.
    const Alert& checkNow() {
        const auto before = alerts->shown.size();
        checker->checkNow();
        EXPECT_TRUE(main.runUntil([&] { return alerts->shown.size() > before; }, 60s));
        static const Alert none;
        return alerts->shown.empty() ? none : alerts->shown.back();
    }
    void settle() {
        EXPECT_TRUE(main.runUntil([&] { return !checker->isChecking(); }, 60s));
    }
    std::string port() const { return std::to_string(server.port()); }

    HttpsTestServer server;
    ManualExecutor main;
    std::string downloadPage;
    std::shared_ptr<RecordedAlerts> alerts = std::make_shared<RecordedAlerts>();
    std::shared_ptr<RecordedOpener> opener = std::make_shared<RecordedOpener>();
    std::shared_ptr<UpdateChecker> checker;
};

TEST_F(UpdateCheck, NewerBuildIsOfferedAndDownloadOpensItsPage) {
    testing::CapturedLog log;
    const std::string page = server.url("/releases/1.3");
    feed(R"({"version":"1.3","build":42,"minimumSystem":"12.0","page":")" + page + R"(","notes":"ignored"})");
    const Alert alert = checkNow();
    EXPECT_EQ(alert,
              (Alert{"A newer Kestrune Host is available",
                     "Version 1.3 (42) is ready to download. You have version 1.2 (40).\n\n" + kInstallSteps,
                     {"Download", "Later"}}));
    EXPECT_EQ(checker->available(), (AvailableUpdate{"1.3", 42, page}));
    EXPECT_NE(std::find(log.messages().begin(), log.messages().end(), "Update available: 1.3 (42)"),
              log.messages().end());
    alerts->answer(0);
    EXPECT_EQ(opener->opened, std::vector<std::string>{page});

    // Later opens nothing.
    checkNow();
    alerts->answer(1);
    EXPECT_EQ(opener->opened.size(), 1u);
}

TEST_F(UpdateCheck, WhatTheFeedSays) {
    const Alert upToDate{"Kestrune Host is up to date", "You have version 1.2 (40).", {"OK"}};
    const Alert failed{"Couldn't check for updates", "Check that this Mac is online and try again.", {"OK"}};
    struct Case {
        const char* what;
        std::string body;
        int status;
        std::optional<AvailableUpdate> available;  // after the check
        std::optional<Alert> alert;                // when not the update alert
    };
    const std::string p = port();
    const Case cases[] = {
        {"equal build", R"({"version":"1.2","build":40})", 200, std::nullopt, upToDate},
        {"older build", R"({"version":"1.1","build":39})", 200, std::nullopt, upToDate},
        {"system too old", R"({"version":"1.3","build":42,"minimumSystem":"99"})", 200, std::nullopt,
         upToDate},
        {"page on another host", R"({"version":"1.3","build":42,"page":"https://downloads.example/x"})", 200,
         AvailableUpdate{"1.3", 42, downloadPage}, std::nullopt},
        {"page over http", R"({"version":"1.3","build":42,"page":"http://127.0.0.1:)" + p + R"(/x"})", 200,
         AvailableUpdate{"1.3", 42, downloadPage}, std::nullopt},
        {"page on another port", R"({"version":"1.3","build":42,"page":"https://127.0.0.1:1/x"})", 200,
         AvailableUpdate{"1.3", 42, downloadPage}, std::nullopt},
        {"page not an address", R"({"version":"1.3","build":42,"page":"not a page"})", 200,
         AvailableUpdate{"1.3", 42, downloadPage}, std::nullopt},
        {"control characters in the version", "{\"version\":\"1.3\\u001b[2J\\n\",\"build\":42}", 200,
         AvailableUpdate{"1.3[2J", 42, downloadPage}, std::nullopt},
        {"missing build", R"({"version":"1.3"})", 200, std::nullopt, failed},
        {"missing version", R"({"build":42})", 200, std::nullopt, failed},
        {"build as text", R"({"version":"1.3","build":"42"})", 200, std::nullopt, failed},
        {"build not whole", R"({"version":"1.3","build":42.0})", 200, std::nullopt, failed},
        {"page not text", R"({"version":"1.3","build":42,"page":7})", 200, std::nullopt, failed},
        {"not JSON", "<html>", 200, std::nullopt, failed},
        {"server error", R"({"version":"1.3","build":42})", 500, std::nullopt, failed},
    };
    for (const auto& c : cases) {
        makeChecker(server.url("/version.json"));
        feed(c.body, c.status);
        const Alert alert = checkNow();
        EXPECT_EQ(checker->available(), c.available) << c.what;
        if (c.alert) {
            EXPECT_EQ(alert, *c.alert) << c.what;
        } else {
            EXPECT_EQ(alert.message, "A newer Kestrune Host is available") << c.what;
            EXPECT_EQ(alert.informativeText.substr(0, 8 + c.available->version.size()),
                      "Version " + c.available->version)
                << c.what;
        }
        EXPECT_EQ(checker->lastCheck().has_value(), c.alert != failed) << c.what;
    }
}

TEST_F(UpdateCheck, FailureKeepsTheEarlierOffer) {
    feed(R"({"version":"1.3","build":42})");
    checker->checkIfDue();
    settle();
    ASSERT_TRUE(checker->available());
    const auto last = checker->lastCheck();
    feed("oops", 200);
    EXPECT_EQ(checkNow().message, "A newer Kestrune Host is available");
    EXPECT_EQ(checker->lastCheck(), last);
}

TEST_F(UpdateCheck, AtMostOneAutomaticCheckADay) {
    feed(R"({"version":"1.2","build":40})");
    checker->checkIfDue();
    settle();
    EXPECT_EQ(server.requests("/version.json"), 1);
    main.advance(86'399s);
    checker->checkIfDue();
    settle();
    EXPECT_EQ(server.requests("/version.json"), 1);
    main.advance(1s);
    checker->checkIfDue();
    settle();
    EXPECT_EQ(server.requests("/version.json"), 2);
    EXPECT_TRUE(alerts->shown.empty());
}

TEST_F(UpdateCheck, FailedAutomaticCheckIsTriedAgain) {
    feed("", 503);
    checker->checkIfDue();
    settle();
    EXPECT_FALSE(checker->lastCheck());
    main.advance(3600s);
    checker->checkIfDue();
    settle();
    EXPECT_EQ(server.requests("/version.json"), 2);
}

TEST_F(UpdateCheck, ManualCheckDuringAnAutomaticOneWaitsForIt) {
    feed(R"({"version":"1.3","build":42})");
    server.hold();
    checker->checkIfDue();
    ASSERT_TRUE(server.waitForRequest("/version.json", 1, 30s));
    checker->checkNow();
    // Nothing is said before anything was fetched: no "up to date" from a check that has not ended.
    EXPECT_FALSE(main.runUntil([&] { return !alerts->shown.empty(); }, 300ms));
    server.release();
    ASSERT_TRUE(main.runUntil([&] { return !alerts->shown.empty(); }, 60s));
    EXPECT_EQ(alerts->shown.front().message, "A newer Kestrune Host is available");
    EXPECT_EQ(alerts->shown.size(), 1u);
    EXPECT_EQ(server.requests("/version.json"), 1);
}

TEST_F(UpdateCheck, PlainHttpFeedIsRefused) {
    makeChecker("http://127.0.0.1:" + port() + "/version.json");
    feed(R"({"version":"1.3","build":42})");
    EXPECT_EQ(checkNow().message, "Couldn't check for updates");
    EXPECT_EQ(server.requests("/version.json"), 0);
}

}  // namespace
}  // namespace kestrune
