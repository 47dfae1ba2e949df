// Keep-awake and the session lock state against python3-dbusmock's logind and screen savers on a
// private bus.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "platform/linux/logind/logind_idle_inhibitor.hpp"
#include "platform/linux/logind/logind_session_lock.hpp"
#include "platform/linux/power_supply/sysfs_power_source.hpp"
#include "services/system/keep_awake.hpp"
#include "support/dbus_mock.hpp"

namespace kestrune {
namespace {

using namespace std::chrono_literals;
using testing::DbusMock;
using testing::DbusMockSpec;

constexpr const char* kManagerPath = "/org/freedesktop/login1";
constexpr const char* kSessionPath = "/org/freedesktop/login1/session/c1";

// The listing needs a descriptor of its own, so that number is in the result too, although it is
// closed again by the time the set is returned. Callers have to sort such stale numbers out.
std::set<int> openFds() {
    std::set<int> fds;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        fds.insert(std::stoi(entry.path().filename()));
    return fds;
}

// Each test gets its own bus with a mocked logind on it. The mock starts with no session: tests
// that need one call addSession() themselves, because the screen savers are only of interest while
// logind has none.
class Logind : public ::testing::Test {
  protected:
    void SetUp() override {
        KESTRUNE_REQUIRE_DBUS(bus);
        logind =
            std::make_unique<DbusMock>(bus, DbusMockSpec::fromTemplate("org.freedesktop.login1", "logind"));
        KESTRUNE_REQUIRE_DBUSMOCK(*logind);
    }
    // Both addresses name the same private bus, so logind and the screen savers are all looked up
    // on it and nothing reaches the real desktop.
    LogindOptions options() const { return {bus.address(), bus.address(), "c1", 3000ms}; }
    // Returns the reply as printed text; the predicates below search it for substrings.
    std::string inhibitors() const {
        return logind->call(kManagerPath, "org.freedesktop.login1.Manager.ListInhibitors").output;
    }
    // The mock drops an inhibitor when it sees its descriptor close, a moment later.
    bool waitForInhibitors(const std::function<bool(const std::string&)>& pred) const {
        // A hundred rounds with 50 ms between them give the mock about five seconds, plus the time
        // the calls take.
        for (int i = 0; i < 100; ++i) {
            if (pred(inhibitors())) return true;
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }
    // A failed ASSERT here leaves only this helper: the failure is recorded, but the calling test
    // runs on.
    void addSession() {
        ASSERT_EQ(
            logind->mock(kManagerPath, "AddSession", {"c1", "seat0", "uint32 1000", "user", "true"}).status,
            0);
    }

    // Declared before the mock so that it is destroyed after it: the mock needs the bus for as
    // long as it lives.
    testing::DbusSession bus;
    std::unique_ptr<DbusMock> logind;
};

TEST_F(Logind, KeepAwakeHoldsTheIdleInhibitorOnlyWhileEnabledOnMainsPower) {
    testing::TempDir power;
    std::filesystem::create_directories(power.file("AC"));
    std::ofstream(power.file("AC/type")) << "Mains\n";
    // A laptop: without a battery of its own the computer counts as plugged in whatever AC says.
    std::filesystem::create_directories(power.file("BAT0"));
    std::ofstream(power.file("BAT0/type")) << "Battery\n";
    const auto plug = [&](bool in) { std::ofstream(power.file("AC/online")) << (in ? "1\n" : "0\n"); };
    plug(true);
    KeepAwake keepAwake(std::make_shared<SysfsPowerSource>(power.path()),
                        std::make_shared<LogindIdleInhibitor>(options()));
    const auto none = [](const std::string& list) { return list.find("[],)") != std::string::npos; };
    const auto ours = [](const std::string& list) {
        return list.find(
                   "('idle', 'Kestrune', \"Kestrune Host keeps this Mac reachable from your iPhone while "
                   "it's "
                   "plugged in.\", 'block'") != std::string::npos;
    };

    keepAwake.update();
    EXPECT_FALSE(keepAwake.isHolding());
    EXPECT_TRUE(none(inhibitors()));

    keepAwake.setEnabled(true);
    const auto before = openFds();
    keepAwake.update();
    ASSERT_TRUE(keepAwake.isHolding());
    EXPECT_TRUE(ours(inhibitors())) << inhibitors();
    // The one descriptor we keep must not pass to programs we start.
    std::vector<int> added;
    for (int fd : openFds())
        if (!before.contains(fd) && ::fcntl(fd, F_GETFD) >= 0) added.push_back(fd);
    ASSERT_EQ(added.size(), 1u);
    EXPECT_TRUE(::fcntl(added[0], F_GETFD) & FD_CLOEXEC);

    plug(false);
    keepAwake.update();
    EXPECT_FALSE(keepAwake.isPluggedIn());
    EXPECT_FALSE(keepAwake.isHolding());
    EXPECT_TRUE(waitForInhibitors(none)) << inhibitors();

    plug(true);
    keepAwake.update();
    EXPECT_TRUE(waitForInhibitors(ours)) << inhibitors();
    keepAwake.setEnabled(false);
    keepAwake.update();
    EXPECT_FALSE(keepAwake.isHolding());
    EXPECT_TRUE(waitForInhibitors(none)) << inhibitors();
}

TEST_F(Logind, LockStateAndConsoleComeFromTheSession) {
    // The session has to exist before the first query; without it both answers would be nullopt,
    // as the next test shows.
    addSession();
    LogindSessionLock lock(options());
    EXPECT_EQ(lock.isLocked(), false);
    EXPECT_EQ(lock.isOnConsole(), true);

    // The same lock object is asked again after each change, so an answer remembered from the
    // first query would fail here.
    ASSERT_EQ(logind->call(kSessionPath, "org.freedesktop.login1.Session.SetLockedHint", {"true"}).status, 0);
    EXPECT_EQ(lock.isLocked(), true);
    // Only Active changes; the session still says it is locked, so the console answer has to come
    // from Active and not from the lock hint.
    ASSERT_EQ(logind
                  ->mock(kSessionPath, "UpdateProperties",
                         {"org.freedesktop.login1.Session", "{'Active': <false>}"})
                  .status,
              0);
    EXPECT_EQ(lock.isOnConsole(), false);
    EXPECT_TRUE(lock.lock());
}

TEST_F(Logind, ScreenSaversAnswerWhenLogindHasNoSession) {
    LogindSessionLock lock(options());
    EXPECT_EQ(lock.isLocked(), std::nullopt);
    EXPECT_EQ(lock.isOnConsole(), std::nullopt);

    DbusMock gnome(bus, DbusMockSpec::fromTemplate("org.gnome.ScreenSaver", "gnome_screensaver"));
    KESTRUNE_REQUIRE_DBUSMOCK(gnome);
    EXPECT_EQ(lock.isLocked(), false);
    ASSERT_EQ(gnome.call("/org/gnome/ScreenSaver", "org.gnome.ScreenSaver.SetActive", {"true"}).status, 0);
    EXPECT_EQ(lock.isLocked(), true);

    // A second service that says not active does not hide the one that is.
    DbusMock freedesktop(bus,
                         DbusMockSpec::object("org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver",
                                              "org.freedesktop.ScreenSaver"));
    KESTRUNE_REQUIRE_DBUSMOCK(freedesktop);
    ASSERT_EQ(
        freedesktop
            .mock("/org/freedesktop/ScreenSaver", "AddMethod", {"", "GetActive", "", "b", "ret = False"})
            .status,
        0);
    EXPECT_EQ(lock.isLocked(), true);
    ASSERT_EQ(gnome.call("/org/gnome/ScreenSaver", "org.gnome.ScreenSaver.SetActive", {"false"}).status, 0);
    EXPECT_EQ(lock.isLocked(), false);

    // Still no console answer: nothing would be typed on this alone.
    EXPECT_EQ(lock.isOnConsole(), std::nullopt);
}

// A locker that only drives the screen saver leaves LockedHint false; one that only sets LockedHint
// runs no screen saver service. Either counts.
TEST_F(Logind, EitherLogindOrTheScreenSaverTellsALock) {
    addSession();
    DbusMock gnome(bus, DbusMockSpec::fromTemplate("org.gnome.ScreenSaver", "gnome_screensaver"));
    KESTRUNE_REQUIRE_DBUSMOCK(gnome);
    LogindSessionLock lock(options());
    const auto setHint = [&](bool on) {
        ASSERT_EQ(
            logind
                ->call(kSessionPath, "org.freedesktop.login1.Session.SetLockedHint", {on ? "true" : "false"})
                .status,
            0);
    };
    const auto setSaver = [&](bool on) {
        ASSERT_EQ(
            gnome.call("/org/gnome/ScreenSaver", "org.gnome.ScreenSaver.SetActive", {on ? "true" : "false"})
                .status,
            0);
    };
    struct Case {
        bool hint;
        bool saver;
        bool locked;
    };
    const Case cases[] = {
        {false, false, false}, {false, true, true}, {true, false, true}, {true, true, true}};
    for (const auto& c : cases) {
        setHint(c.hint);
        setSaver(c.saver);
        EXPECT_EQ(lock.isLocked(), c.locked) << "LockedHint " << c.hint << ", screen saver " << c.saver;
    }
    // logind gone: the screen saver alone still answers.
    logind.reset();
    EXPECT_EQ(lock.isLocked(), true);
    setSaver(false);
    EXPECT_EQ(lock.isLocked(), false);
}

// A bus that takes the connection and then never answers (a hung daemon) may cost each call its
// time-out, never more: these run on the main thread.
TEST(LogindHungBus, EveryCallGivesUpWithinItsTimeOut) {
    testing::TempDir dir;
    const std::string path = dir.file("bus");
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // copy() writes no terminator. The zeroed struct and the one byte held back supply it.
    path.copy(address.sun_path, sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // Nothing calls accept(), yet connect() succeeds while the backlog has room, so clients get
    // stuck waiting for the first reply. Sixteen places are more than the attempts made below.
    ASSERT_EQ(::listen(listener, 16), 0);  // connections wait in the backlog, unanswered

    const LogindOptions options{"unix:path=" + path, "unix:path=" + path, "c1", 300ms};
    const auto start = std::chrono::steady_clock::now();
    {
        // The inner scope ends before the clock is read again, so the destructors are timed as
        // well.
        LogindSessionLock lock(options);
        EXPECT_EQ(lock.isLocked(), std::nullopt);
        EXPECT_EQ(lock.isOnConsole(), std::nullopt);
        EXPECT_FALSE(lock.lock());
        LogindIdleInhibitor inhibitor(options);
        EXPECT_EQ(inhibitor.inhibitIdle("who", "why"), nullptr);
    }
    // Eight connection attempts of 300 ms each; going away costs nothing.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    ::close(listener);
}

}  // namespace
}  // namespace kestrune
