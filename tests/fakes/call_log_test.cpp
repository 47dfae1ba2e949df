// The shared call log across fakes: a host-like start-up, checked as one sequence.
#include <gtest/gtest.h>

#include "base/manual_executor.hpp"
#include "fakes/fake_platform.hpp"
#include "services/apps/app_catalog.hpp"
#include "services/apps/frontmost_app_monitor.hpp"
#include "services/input/input_injector.hpp"
#include "services/keyboard/keyboard_layout_reader.hpp"
#include "services/system/keep_awake.hpp"
#include "services/system/system_audio.hpp"

namespace kestrune {
namespace {

using namespace std::chrono_literals;
using namespace kestrune::testing;

TEST(CallLog, StartUpOrderAcrossFakesIsOneSequence) {
    ManualExecutor main;
    FakePlatform fakes(main);
    fakes.workspace->running = {runningApp("org.example.Editor", "Editor", true)};
    const Platform platform = fakes.platform();

    // What the host does when it starts, in its order.
    auto layoutReader = std::make_shared<KeyboardLayoutReader>(
        platform.layouts, main, LanguageCodes::fromJSON(R"({"639-3":[{"alpha_3":"eng","alpha_2":"en"}]})"));
    layoutReader->start();
    KeepAwake keepAwake(platform.power, platform.idleInhibitor);
    keepAwake.setEnabled(true);
    keepAwake.update();
    auto monitor = FrontmostAppMonitor::create(main, platform.workspace);
    auto audio = std::make_shared<SystemAudio>(platform.audioOutput);
    audio->volume();
    auto injector = InputInjector::create(main, platform.poster);
    injector->key(0, true);
    injector->key(0, false);
    main.runUntilIdle();

    EXPECT_EQ(fakes.calls->entries(), (std::vector<std::string>{
                                          "layouts.setOnChange",
                                          "power.isOnACPower",
                                          "inhibitor.inhibitIdle Kestrune",
                                          "audio.defaultOutput",
                                          "poster.key 0 down 0x0",
                                          "poster.key 0 up 0x0",
                                      }));
    // One fake's part of it, in its own order.
    EXPECT_EQ(fakes.calls->entries("poster."),
              (std::vector<std::string>{"poster.key 0 down 0x0", "poster.key 0 up 0x0"}));
}

// The fakes that record more than calls: what the test sets is what the core sees.
TEST(CallLog, AFakeWithoutALogRecordsNowhere) {
    FakeSessionLock lock;
    lock.locked = false;
    EXPECT_EQ(lock.isLocked(), false);
    EXPECT_EQ(lock.callLog(), nullptr);
    auto log = std::make_shared<CallLog>();
    lock.recordInto(log);
    lock.lock();
    EXPECT_EQ(log->entries(), std::vector<std::string>{"lock.lock"});
}

}  // namespace
}  // namespace kestrune
