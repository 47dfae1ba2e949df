#pragma once
// Alerts that wait until the test picks a button.
#include <functional>
#include <vector>

#include "fakes/call_log.hpp"
#include "platform/alert_presenter.hpp"

namespace kestrune::testing {

class FakeAlertPresenter final : public AlertPresenter, public RecordsCalls {
  public:
    FakeAlertPresenter() : RecordsCalls("alerts") {}

    struct Shown {
        Alert alert;
        std::function<void(std::size_t)> done;
    };
    std::vector<Shown> shown;

    void show(const Alert& alert, std::function<void(std::size_t)> done) override {
        record("show " + alert.message);
        shown.push_back({alert, std::move(done)});
    }
    // The user presses button index of the oldest alert still open.
    void choose(std::size_t index) {
        auto next = std::move(shown.front());
        shown.erase(shown.begin());
        next.done(index);
    }
};

}  // namespace kestrune::testing
