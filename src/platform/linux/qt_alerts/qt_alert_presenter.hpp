#pragma once
// Alerts as Qt message boxes, window-modal to nothing and shown without a nested event loop, so the
// main executor keeps running while the user reads. Texts are plain text: a feed's version string
// never becomes markup.
#include "platform/alert_presenter.hpp"

namespace kestrune {

class QtAlertPresenter final : public AlertPresenter {
  public:
    static constexpr const char* kObjectName = "KestruneAlert";
    void show(const Alert& alert, std::function<void(std::size_t)> done) override;
};

}  // namespace kestrune
