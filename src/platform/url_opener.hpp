#pragma once
// Opens a web page in the user's browser.
#include <string>

namespace kestrune {

class UrlOpener {
  public:
    virtual ~UrlOpener() = default;
    virtual bool open(const std::string& url) = 0;
};

}  // namespace kestrune
