#pragma once
#include <string>
#include <vector>

#include "fakes/call_log.hpp"
#include "platform/url_opener.hpp"

namespace kestrune::testing {

// Remembers the pages it was asked to open.
class FakeUrlOpener final : public UrlOpener, public RecordsCalls {
  public:
    FakeUrlOpener() : RecordsCalls("browser") {}
    std::vector<std::string> opened;
    bool opens = true;

    bool open(const std::string& url) override {
        record("open " + url);
        opened.push_back(url);
        return opens;
    }
};

}  // namespace kestrune::testing
