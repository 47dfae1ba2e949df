#pragma once
// A modal message to the user with a few buttons. Texts are shown as plain text, never markup.
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace kestrune {

struct Alert {
    std::string message;
    std::string informativeText;
    std::vector<std::string> buttons;  // the first is the default
    bool operator==(const Alert&) const = default;
};

class AlertPresenter {
  public:
    virtual ~AlertPresenter() = default;
    // Shows the alert without blocking the main executor; done gets the chosen button's index.
    virtual void show(const Alert& alert, std::function<void(std::size_t)> done) = 0;
};

}  // namespace kestrune
