#include "platform/linux/xdg/gio_url_opener.hpp"

#include <cctype>
#include <cstdlib>
#include <string_view>

#include "platform/linux/xdg/app_launcher.hpp"

namespace kestrune {
namespace {

bool isWebAddress(const std::string& url) {
    constexpr std::string_view kScheme = "https://";
    if (url.size() <= kScheme.size()) return false;
    for (std::size_t i = 0; i < kScheme.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(url[i])) != kScheme[i]) return false;
    return true;
}

}  // namespace

bool GioUrlOpener::open(const std::string& url) {
    // Only web addresses, and never one that gio could read as an option.
    if (!isWebAddress(url)) return false;
    const char* path = std::getenv("PATH");
    return xdg::launchDetached({{"gio", "open", "--", url}, {}, {}, path ? path : "/usr/bin:/bin"});
}

}  // namespace kestrune
