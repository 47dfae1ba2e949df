// The one-second loop's schedule, driven tick by tick and on the virtual clock.
#include "app/poll_loop.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "base/manual_executor.hpp"

using namespace kestrune;
using namespace std::chrono_literals;

namespace {

using Calls = std::vector<std::string>;

// Records every duty with the tick it ran in.
class RecordingDuties final : public PollDuties {
  public:
    bool granted = true;
    // Set through the loop's onTick. log() files each duty under this number, so it has to be
    // current before the tick's first duty runs.
    std::int64_t tick = 0;
    std::map<std::int64_t, Calls> calls;
    // Runs inside the refresh, so a test can change granted in the middle of a tick, as a real
    // refresh would.
    std::function<void()> onRefresh;

    bool allPermissionsGranted() const override { return granted; }
    void refreshPermissions() override {
        log("permissions");
        if (onRefresh) onRefresh();
    }
    void tickClient() override { log("client"); }
    void refreshTailscaleAddress() override { log("tailscale"); }
    void refreshSharedAddresses(bool force) override { log(force ? "addresses forced" : "addresses"); }
    void updateKeepAwake() override { log("keep-awake"); }
    void checkForUpdateIfDue() override { log("update"); }
    void sampleCPU() override { log("cpu"); }

    // The ticks come out in ascending order because the map is sorted. A duty that ran twice in
    // one tick is listed once.
    std::vector<std::int64_t> ticksWith(const std::string& duty) const {
        std::vector<std::int64_t> ticks;
        for (const auto& [t, c] : calls) {
            if (std::find(c.begin(), c.end(), duty) != c.end()) ticks.push_back(t);
        }
        return ticks;
    }

  private:
    void log(const std::string& duty) { calls[tick].push_back(duty); }
};

class PollLoopTest : public ::testing::Test {
  protected:
    PollLoopTest() {
        // The lambda reads the duties member at each call, so it follows when a test replaces the
        // recorder.
        loop->onTick = [this](std::int64_t t) { duties->tick = t; };
    }
    void runTicks(std::int64_t n) {
        for (std::int64_t i = 0; i < n; ++i) loop->runTick();
    }

    // Declared first, so the executor exists before the loop is created on it and is destroyed
    // after the loop.
    ManualExecutor main;
    std::shared_ptr<RecordingDuties> duties = std::make_shared<RecordingDuties>();
    std::shared_ptr<PollLoop> loop = PollLoop::create(main, duties);
};

TEST_F(PollLoopTest, DutiesByTickInTheirOrder) {
    runTicks(3660);
    // Tick 60 is the first on which every interval meets. At 1800 and 3600 the forced address
    // refresh comes in addition to the usual one, and there is no update check although both are
    // multiples of 60: that runs at 60 and then 3600 ticks later.
    const std::map<std::int64_t, Calls> expected{
        {1, {"client", "cpu"}},
        {5, {"client", "tailscale", "addresses", "cpu"}},
        {10, {"client", "tailscale", "addresses", "keep-awake", "cpu"}},
        {20, {"permissions", "client", "tailscale", "addresses", "keep-awake", "cpu"}},
        {60, {"permissions", "client", "tailscale", "addresses", "keep-awake", "update", "cpu"}},
        {1800, {"permissions", "client", "tailscale", "addresses", "keep-awake", "addresses forced", "cpu"}},
        {3600, {"permissions", "client", "tailscale", "addresses", "keep-awake", "addresses forced", "cpu"}},
        {3660, {"permissions", "client", "tailscale", "addresses", "keep-awake", "update", "cpu"}},
    };
    for (const auto& [t, calls] : expected) {
        SCOPED_TRACE("tick " + std::to_string(t));
        EXPECT_EQ(duties->calls[t], calls);
    }
    EXPECT_EQ(loop->tick(), 3660);
    EXPECT_EQ(duties->ticksWith("update"), (std::vector<std::int64_t>{60, 3660}));
    EXPECT_EQ(duties->ticksWith("addresses forced"), (std::vector<std::int64_t>{1800, 3600}));
    EXPECT_EQ(duties->ticksWith("client").size(), 3660u);
    EXPECT_EQ(duties->ticksWith("cpu").size(), 3660u);
}

TEST_F(PollLoopTest, PermissionsEveryTwentiethTickOnlyWhileAllAreGranted) {
    struct Case {
        const char* name;
        bool grantedAtStart;
        // Ticks count from 1, so 0 never matches in onRefresh.
        std::int64_t grantedAt;  // the refresh of this tick finds all granted; 0: never changes
        std::vector<std::int64_t> expected;
    };
    std::vector<std::int64_t> everyTick;
    for (std::int64_t t = 1; t <= 60; ++t) everyTick.push_back(t);
    // In the last row ticks 1 to 7 each refresh, and the one at 7 finds everything granted. From 8
    // on only multiples of 20 do, so the next is 20 and not 27.
    const Case cases[] = {
        {"all granted", true, 0, {20, 40, 60}},
        {"one missing", false, 0, everyTick},
        {"missing until tick 7", false, 7, {1, 2, 3, 4, 5, 6, 7, 20, 40, 60}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        duties = std::make_shared<RecordingDuties>();
        loop = PollLoop::create(main, duties);
        // The hook belongs to the loop, so the new loop needs its own, or every duty would be
        // logged under tick 0.
        loop->onTick = [this](std::int64_t t) { duties->tick = t; };
        duties->granted = c.grantedAtStart;
        // d is a raw pointer because the recorder holds this function: a shared_ptr here would
        // make it own itself and never be freed.
        duties->onRefresh = [&, d = duties.get()] {
            if (d->tick == c.grantedAt) d->granted = true;
        };
        runTicks(60);
        EXPECT_EQ(duties->ticksWith("permissions"), c.expected);
    }
}

TEST_F(PollLoopTest, SleepsFirstAndChecksForUpdatesAtSixtySecondsThenHourly) {
    loop->start();
    // The second start must add no timer, or the loop would tick twice a second and reach 2 at the
    // check after one second.
    loop->start();  // one loop only
    main.advance(999ms);
    EXPECT_EQ(loop->tick(), 0) << "a tick before the first sleep ended";
    main.advance(1ms);
    EXPECT_EQ(loop->tick(), 1);

    main.advance(58s);
    EXPECT_EQ(loop->tick(), 59);
    EXPECT_TRUE(duties->ticksWith("update").empty());
    main.advance(1s);
    EXPECT_EQ(duties->ticksWith("update"), (std::vector<std::int64_t>{60}));
    // One hour after tick 60 is tick 3660, so exactly one more check falls in this span.
    main.advance(3600s);
    EXPECT_EQ(loop->tick(), 3660);
    EXPECT_EQ(duties->ticksWith("update"), (std::vector<std::int64_t>{60, 3660}));
    EXPECT_EQ(main.pendingTimers(), 1u) << "one sleep at a time";
}

TEST_F(PollLoopTest, EndsOnceItsDutiesAreGone) {
    loop->start();
    main.advance(3s);
    ASSERT_EQ(loop->tick(), 3);
    // Drops the only owner. The sleeping loop finds its duties gone at the next wake and arms no
    // further timer, so the count stays at 3.
    duties.reset();
    main.advance(5s);
    EXPECT_EQ(loop->tick(), 3);
    EXPECT_EQ(main.pendingTimers(), 0u);
    // The hook set in the fixture would go through the now empty duties pointer, so runTick has to
    // return before calling it.
    loop->runTick();
    EXPECT_EQ(loop->tick(), 3);
}

TEST_F(PollLoopTest, ALoopThatGoesFirstLeavesNoTaskBehind) {
    loop->start();
    main.advance(2s);
    // A sleep is pending here and must not keep the loop alive. The recorder still exists, so a
    // surviving loop would bring the count to 7 instead of 2.
    loop.reset();
    main.advance(5s);
    EXPECT_EQ(duties->ticksWith("cpu").size(), 2u);
}

}  // namespace
