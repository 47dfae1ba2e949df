#include "platform/linux/xdg/gio_url_opener.hpp"

#include <cstdlib>

#include "platform/linux/xdg/app_launcher.hpp"

namespace kestrune {

bool GioUrlOpener::open(const std::string& url) {
    // Only web addresses, and never one that gio could read as an option.
    if (url.rfind("https://", 0) != 0) return false;
    const char* path = std::getenv("PATH");
    return xdg::launchDetached({{"gio", "open", "--", url}, {}, {}, path ? path : "/usr/bin:/bin"});
}

}  // namespace kestrune
