#pragma once
// Looks for a newer version of the host in a small JSON feed on the maker's site: at most once a day
// from the poll loop, and at once when the user asks. It never downloads or installs anything; the
// user is sent to the download page. All state lives on the main executor.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/web_address.hpp"
#include "base/executor.hpp"
#include "base/expected.hpp"
#include "platform/alert_presenter.hpp"
#include "platform/http_fetcher.hpp"
#include "platform/system_version.hpp"
#include "platform/url_opener.hpp"

namespace kestrune {

struct AvailableUpdate {
    std::string version;
    std::int64_t build = 0;
    std::string page;
    bool operator==(const AvailableUpdate&) const = default;
};

class UpdateChecker final : public std::enable_shared_from_this<UpdateChecker> {
  public:
    static constexpr std::chrono::seconds kCheckInterval{86'400};
    static constexpr std::chrono::seconds kFetchTimeout{15};
    static constexpr std::size_t kMaxFeedBytes = 64 * 1024;
    static constexpr std::size_t kMaxVersionBytes = 64;

    struct Settings {
        std::string feed;
        std::string downloadPage;
        std::string version;  // the host's own, as the build gives them
        std::string build;
        static Settings fromBuild();
    };
    struct Services {
        std::shared_ptr<HttpFetcher> fetcher;
        std::shared_ptr<SystemVersion> system;
        std::shared_ptr<AlertPresenter> alerts;
        std::shared_ptr<UrlOpener> opener;
    };

    struct Feed {
        std::string version;  // capped and without control characters
        std::int64_t build = 0;
        std::optional<std::string> minimumSystem;
        std::optional<std::string> page;
        static Expected<Feed, std::string> decode(std::string_view body);
    };

    UpdateChecker(Executor& main, Settings settings, Services services);

    // Checks unless the last successful check is less than a day old.
    void checkIfDue();
    // done(true) once the feed was fetched and understood. A check asked for while one runs waits
    // for that one and gets its result.
    void check(std::function<void(bool)> done);
    // Checks, then tells the user and opens the download page when asked to.
    void checkNow();

    const std::optional<AvailableUpdate>& available() const { return available_; }
    bool isChecking() const { return isChecking_; }
    const std::optional<TimePoint>& lastCheck() const { return lastCheck_; }
    // After any of the three fields changed value.
    std::function<void()> onChange;

    const std::string& currentVersion() const { return currentVersion_; }
    std::int64_t currentBuild() const { return currentBuild_; }

    // "40", "+40", "-3" read as numbers; anything else (empty, spaces, overflow) as 0.
    static std::int64_t parseBuild(std::string_view text);
    static bool meetsMinimumSystem(const std::optional<std::string>& minimum, SystemVersion& system);
    // The page when it is an https address on the download page's host and port; else nothing.
    static std::optional<std::string> trustedPage(std::string_view page, const std::string& downloadPage);

    static Alert updateAlert(const AvailableUpdate& update, std::string_view version, std::int64_t build);
    static Alert upToDateAlert(std::string_view version, std::int64_t build);
    static Alert failedAlert();

  private:
    void finish(const std::optional<FetchResponse>& response);
    void offer(const Feed& feed);
    void setAvailable(std::optional<AvailableUpdate> update);
    void setChecking(bool checking);
    void showResult(bool ok);

    Executor& main_;
    Settings settings_;
    Services services_;
    std::string currentVersion_;
    std::int64_t currentBuild_;
    std::optional<AvailableUpdate> available_;
    bool isChecking_ = false;
    std::optional<TimePoint> lastCheck_;
    std::vector<std::function<void(bool)>> waiting_;
};

}  // namespace kestrune
