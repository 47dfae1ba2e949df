#include "app/linux/linux_update_checker.hpp"

#include "app/update_checker.hpp"
#include "platform/linux/curl/curl_http_fetcher.hpp"
#include "platform/linux/qt_alerts/qt_alert_presenter.hpp"
#include "platform/linux/system_files/os_release_version.hpp"
#include "platform/linux/xdg/gio_url_opener.hpp"

namespace kestrune {

std::shared_ptr<UpdateChecker> makeLinuxUpdateChecker(Executor& main) {
    return std::make_shared<UpdateChecker>(
        main, UpdateChecker::Settings::fromBuild(),
        UpdateChecker::Services{std::make_shared<CurlHttpFetcher>(main), std::make_shared<OsReleaseVersion>(),
                                std::make_shared<QtAlertPresenter>(), std::make_shared<GioUrlOpener>()});
}

}  // namespace kestrune
