#pragma once
// Opens a web page with the desktop's default browser through `gio open`, from an argument vector.
#include "platform/url_opener.hpp"

namespace kestrune {

class GioUrlOpener final : public UrlOpener {
  public:
    bool open(const std::string& url) override;
};

}  // namespace kestrune
