/*
 * Fetches a feed, compares its build number with the host's own and keeps the resulting offer for
 * the interface to show. check() is the one way in: checkIfDue() and checkNow() both pass through
 * it, and callers that arrive during a fetch share its result. finish() stores the outcome through
 * offer() before it ends the checking state and calls the waiting callbacks. Callbacks from the
 * services hold only weak references, so a late answer after destruction does nothing.
 */
#include "app/update_checker.hpp"

#include <charconv>

#include "app/build_info.hpp"
#include "base/json_coding.hpp"
#include "base/logger.hpp"
#include "base/utf8_text.hpp"

namespace kestrune {
namespace {

// Linux has no Applications folder: the new program goes where the host installs itself.
constexpr const char* kInstallSteps =
    "To update: download it, quit Kestrune Host, then move the new one into ~/.local/bin and replace the old "
    "one. Your iPhone stays paired.";

std::optional<std::int64_t> decimal(std::string_view text) {
    // from_chars does not accept a leading plus, so one is removed here. The sign checks then
    // refuse "+-3" and "++4", which would otherwise need care.
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        if (!text.empty() && text.front() == '-') return std::nullopt;
    }
    if (text.empty() || text.front() == '+') return std::nullopt;
    std::int64_t v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    // The whole text must be used: "12a" stops at the letter and gives nothing, as does a number
    // too large for 64 bits.
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return v;
}

std::string versionAndBuild(std::string_view version, std::int64_t build) {
    return std::string(version) + " (" + std::to_string(build) + ")";
}

}  // namespace

UpdateChecker::Settings UpdateChecker::Settings::fromBuild() {
    return {build::kUpdateFeed, build::kDownloadPage, build::kHostVersion, build::kHostBuild};
}

UpdateChecker::UpdateChecker(Executor& main, Settings settings, Services services)
    : main_(main),
      settings_(std::move(settings)),
      services_(std::move(services)),
      currentVersion_(settings_.version.empty() ? "1.0" : settings_.version),
      currentBuild_(parseBuild(settings_.build)) {}

std::int64_t UpdateChecker::parseBuild(std::string_view text) {
    return decimal(text).value_or(0);
}

// No minimum, or one without any pieces such as "" or ".", is met by every system.
bool UpdateChecker::meetsMinimumSystem(const std::optional<std::string>& minimum, SystemVersion& system) {
    if (!minimum) return true;
    std::vector<long> pieces;
    std::string_view rest = *minimum;
    while (!rest.empty()) {
        const auto dot = rest.find('.');
        const auto piece = rest.substr(0, dot);
        // Empty pieces are skipped and unreadable ones count as 0: "13..1" gives 13, 1 and "12.x"
        // gives 12, 0.
        if (!piece.empty()) pieces.push_back(static_cast<long>(decimal(piece).value_or(0)));
        if (dot == std::string_view::npos) break;
        rest.remove_prefix(dot + 1);
    }
    if (pieces.empty()) return true;
    // Short versions are padded, so "12.3" asks for 12, 3, 0. Pieces after the third are kept but
    // not compared.
    pieces.resize(std::max<std::size_t>(pieces.size(), 3), 0);
    return system.isAtLeast(pieces[0], pieces[1], pieces[2]);
}

std::optional<std::string> UpdateChecker::trustedPage(std::string_view page,
                                                      const std::string& downloadPage) {
    const auto u = WebAddress::parse(page);
    const auto d = WebAddress::parse(downloadPage);
    if (!u || !d) return std::nullopt;
    // The feed decides what the browser opens: same scheme (https), host and port as the download page.
    if (u->scheme != "https" || d->scheme != "https" || u->host != d->host || u->port != d->port)
        return std::nullopt;
    // The parsed address is returned, not the raw input, so what was compared is also what gets
    // opened.
    return u->text;
}

Expected<UpdateChecker::Feed, std::string> UpdateChecker::Feed::decode(std::string_view body) {
    auto parsed = json::parse(body);
    if (!parsed) return unexpected(parsed.error().description);
    try {
        json::ObjectReader r(*parsed);
        Feed feed;
        // The version is shown in alerts and written to the log, so feed text is cleaned and
        // capped before it is stored.
        feed.version = cleanDisplayText(r.required<std::string>("version"), kMaxVersionBytes);
        feed.build = r.required<std::int64_t>("build");
        feed.minimumSystem = r.optional<std::string>("minimumSystem");
        feed.page = r.optional<std::string>("page");
        // A missing or mistyped required field throws out of the reader and becomes an error value
        // below; no partly filled feed gets out.
        return feed;
    } catch (const json::CodingError& e) {
        return unexpected(e.description);
    }
}

void UpdateChecker::checkIfDue() {
    // lastCheck_ moves only on success, so after a failed check the next call tries again at once
    // instead of waiting a day.
    if (lastCheck_ && main_.now() - *lastCheck_ < kCheckInterval) return;
    check([](bool) {});
}

void UpdateChecker::check(std::function<void(bool)> done) {
    // The callback is queued before the running check is tested, so a caller that joins a fetch is
    // answered by it too.
    waiting_.push_back(std::move(done));
    if (isChecking_) return;
    // Set before the fetch starts, so a fetcher that answers immediately still finds the state
    // that finish() ends.
    setChecking(true);
    std::weak_ptr<UpdateChecker> weak = weak_from_this();
    services_.fetcher->fetch({settings_.feed, kFetchTimeout, kMaxFeedBytes},
                             [weak](std::optional<FetchResponse> response) {
                                 if (auto self = weak.lock()) self->finish(response);
                             });
}

void UpdateChecker::finish(const std::optional<FetchResponse>& response) {
    bool ok = false;
    if (response && response->status == 200) {
        // A feed that cannot be decoded counts as a failed check and leaves an earlier offer in
        // place.
        if (auto feed = Feed::decode(response->body)) {
            ok = true;
            lastCheck_ = main_.now();
            offer(*feed);
        }
    }
    setChecking(false);
    // The list is taken out first because a callback may call check() again. That call finds
    // isChecking_ false, starts a new fetch and joins a fresh list instead of changing the one
    // being walked.
    auto waiting = std::move(waiting_);
    waiting_.clear();
    for (auto& done : waiting) done(ok);
}

void UpdateChecker::offer(const Feed& feed) {
    // Only the build decides, not the version text: with build 40 running, a feed build of 40
    // offers nothing and 41 does. An earlier offer is withdrawn when the feed no longer qualifies.
    if (!(currentBuild_ < feed.build && meetsMinimumSystem(feed.minimumSystem, *services_.system))) {
        setAvailable(std::nullopt);
        return;
    }
    std::optional<std::string> page;
    if (feed.page) page = trustedPage(*feed.page, settings_.downloadPage);
    // A page that fails the check does not cancel the offer; the configured download page takes
    // its place.
    setAvailable(AvailableUpdate{feed.version, feed.build, page.value_or(settings_.downloadPage)});
    hostLog().info("Update available: " + versionAndBuild(feed.version, feed.build));
}

void UpdateChecker::setAvailable(std::optional<AvailableUpdate> update) {
    // An unchanged offer returns early, so repeated checks that find the same update do not notify
    // again.
    if (available_ == update) return;
    available_ = std::move(update);
    if (onChange) onChange();
}

void UpdateChecker::setChecking(bool checking) {
    if (isChecking_ == checking) return;
    isChecking_ = checking;
    // lastCheck moves only together with the end of a check, so this notice covers it too.
    if (onChange) onChange();
}

void UpdateChecker::checkNow() {
    std::weak_ptr<UpdateChecker> weak = weak_from_this();
    check([weak](bool ok) {
        if (auto self = weak.lock()) self->showResult(ok);
    });
}

void UpdateChecker::showResult(bool ok) {
    // An offer from an earlier check is shown even when this one failed; the failure alert appears
    // only when there is nothing to offer.
    const bool offersUpdate = available_.has_value();
    const Alert alert = offersUpdate ? updateAlert(*available_, currentVersion_, currentBuild_)
                        : ok         ? upToDateAlert(currentVersion_, currentBuild_)
                                     : failedAlert();
    std::weak_ptr<UpdateChecker> weak = weak_from_this();
    services_.alerts->show(alert, [weak, offersUpdate](std::size_t button) {
        auto self = weak.lock();
        // Button 0 is Download, the first label in updateAlert(), so the order there must stay.
        // The offer may have changed or gone while the alert was open, so it is read anew.
        if (!self || !offersUpdate || button != 0 || !self->available_) return;
        // Checked again here: only a page of the download site ever reaches the browser.
        const auto& page = self->available_->page;
        // The configured download page passes through the same check, so it opens only if it is
        // https itself.
        if (const auto trusted = trustedPage(page, self->settings_.downloadPage))
            self->services_.opener->open(*trusted);
    });
}

Alert UpdateChecker::updateAlert(const AvailableUpdate& update, std::string_view version,
                                 std::int64_t build) {
    return {"A newer Kestrune Host is available",
            "Version " + versionAndBuild(update.version, update.build) +
                " is ready to download. You have version " + versionAndBuild(version, build) + ".\n\n" +
                kInstallSteps,
            {"Download", "Later"}};
}

Alert UpdateChecker::upToDateAlert(std::string_view version, std::int64_t build) {
    return {
        "Kestrune Host is up to date", "You have version " + versionAndBuild(version, build) + ".", {"OK"}};
}

Alert UpdateChecker::failedAlert() {
    return {"Couldn't check for updates", "Check that this Mac is online and try again.", {"OK"}};
}

}  // namespace kestrune
