#pragma once
// A one-second tick on a real executor, as the host's loop runs it, with each tick's lateness and
// length noted; and a second X client whose request shows whether the server is grabbed.
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "base/executor.hpp"

namespace kestrune::testing {

class SteadyTicks {
  public:
    SteadyTicks(Executor& main, std::function<void()> body) : main_(main), body_(std::move(body)) {}
    ~SteadyTicks() { ticker_.cancel(); }

    // The first tick a second from now, then at whole seconds after it.
    void start() {
        next_ = main_.now() + std::chrono::seconds(1);
        arm();
    }
    void stop() { ticker_.cancel(); }
    std::size_t count() const { return lateness_.size(); }
    void clear() {
        lateness_.clear();
        durations_.clear();
    }

    // Every tick came within bound of its second and took less than bound; the figures are printed
    // after what.
    void expectOnTime(const std::string& what, Duration bound) const {
        ASSERT_FALSE(lateness_.empty());
        const auto worstLate = *std::max_element(lateness_.begin(), lateness_.end());
        const auto worstTick = *std::max_element(durations_.begin(), durations_.end());
        const auto earliest = *std::min_element(lateness_.begin(), lateness_.end());
        const auto ms = [](Duration d) { return std::chrono::duration<double, std::milli>(d).count(); };
        std::printf("%zu ticks %s: latest %.2f ms, earliest %.2f ms, longest tick %.2f ms\n",
                    lateness_.size(), what.c_str(), ms(worstLate), ms(earliest), ms(worstTick));
        EXPECT_LT(worstLate, bound) << "a tick came " << ms(worstLate) << " ms late";
        EXPECT_GE(earliest, Duration::zero());
        EXPECT_LT(worstTick, bound);
    }

  private:
    void arm() {
        ticker_ = main_.after(std::max(Duration::zero(), next_ - main_.now()), [this] {
            const TimePoint began = main_.now();
            lateness_.push_back(began - next_);
            body_();
            durations_.push_back(main_.now() - began);
            next_ += std::chrono::seconds(1);
            arm();
        });
    }

    Executor& main_;
    std::function<void()> body_;
    TimePoint next_{};
    TaskHandle ticker_;
    std::vector<Duration> lateness_;
    std::vector<Duration> durations_;
};

// Another client's round trip on display, on a thread of its own; answered turns true once the server
// served it (never while another client holds a grab).
inline std::thread otherXClientRoundTrip(const std::string& display, std::atomic<bool>& answered) {
    return std::thread([display, &answered] {
        xcb_connection_t* c = xcb_connect(display.c_str(), nullptr);
        free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
        answered = true;
        xcb_disconnect(c);
    });
}

}  // namespace kestrune::testing
