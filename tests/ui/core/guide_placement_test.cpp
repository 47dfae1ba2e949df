// Where the guide goes (placeGuide) and which window is the settings window (findSettingsWindow), as
// tables in the bottom-left space.
#include "ui/core/guide_placement.hpp"

#include <gtest/gtest.h>

#include "ui/core/bottom_left_space.hpp"

using namespace kestrune;

namespace {

// A 1440 x 900 main screen whose visible frame leaves 25 at the top, and a 1920 x 1080 display to its
// right.
const GuideScreen kMain{{0, 0, 1440, 900}, {0, 0, 1440, 875}};
// Shares the edge x = 1440 with the main screen and reaches up to 1080, with nothing taken off its
// visible frame.
const GuideScreen kSecond{{1440, 0, 1920, 1080}, {1440, 0, 1920, 1080}};
// The panel's size, which the expected origins below are worked out from.
constexpr double W = 404;
constexpr double H = 500;

// One call of placeGuide and its result. origin and visible are the panel's state before the call
// and vary only in the rows without a settings window; an expected origin of nullopt means the
// panel is not to be moved.
struct PlaceCase {
    const char* what;
    std::optional<Rect> settings;
    std::vector<GuideScreen> screens;
    std::optional<GuideScreen> main;
    GuidePoint origin;
    bool visible;
    GuidePlacement expected;
};

// Sideways, the first row gives 200 + 600 + 16 = 816. The panel flips when its right edge would
// pass the visible frame: 600 + 421 + 16 + 404 = 1441 is over 1440, so it goes to 600 - 404 - 16 =
// 180. On the second display the limit is 3360, and 2800 + 500 + 16 + 404 = 3720 flips as well. A
// flip can itself go too far: 100 - 404 - 16 = -320 is pulled back to 8.
TEST(PlaceGuide, Table) {
    const std::vector<GuideScreen> both{kMain, kSecond};
    // Upwards, the panel is centred on the settings window and then clamped: 200 + 200 - 250 = 150
    // stays, 0 + 105 - 250 = -145 becomes 8, and 600 + 135 - 250 = 485 becomes 367, which keeps
    // the top at 867. Without a settings window, a visible panel at {0, 0} counts as never placed
    // and goes to the right edge, while one at {300, 300} stays unless it is hidden.
    const PlaceCase cases[] = {
        {"room on the right: 16 to the right, centred",
         Rect{200, 200, 600, 400},
         {kMain},
         kMain,
         {0, 0},
         true,
         {GuidePoint{816, 150}, true}},
        // maxX(S) + 16 + 404 = 1440 exactly: the right side, then pulled 8 inside the edge.
        {"exact fit keeps the right side",
         Rect{600, 200, 420, 400},
         {kMain},
         kMain,
         {0, 0},
         true,
         {GuidePoint{1440 - 404 - 8, 150}, true}},
        {"one point over flips to the left",
         Rect{600, 200, 421, 400},
         {kMain},
         kMain,
         {0, 0},
         true,
         {GuidePoint{600 - 404 - 16, 150}, true}},
        {"second display: its visible frame decides the side",
         Rect{2800, 300, 500, 400},
         both,
         kMain,
         {0, 0},
         true,
         {GuidePoint{2800 - 404 - 16, 250}, true}},
        {"second display, room on its right",
         Rect{1500, 300, 500, 400},
         both,
         kMain,
         {0, 0},
         true,
         {GuidePoint{2016, 250}, true}},
        {"near the top: the top edge stays 8 below the visible top",
         Rect{200, 600, 600, 270},
         {kMain},
         kMain,
         {0, 0},
         true,
         {GuidePoint{816, 875 - 500 - 8}, true}},
        {"near the bottom: 8 above the visible bottom",
         Rect{200, 0, 600, 210},
         {kMain},
         kMain,
         {0, 0},
         true,
         {GuidePoint{816, 8}, true}},
        {"flipped past the left edge: clamped 8 inside",
         Rect{100, 200, 1100, 400},
         {kMain},
         kMain,
         {0, 0},
         true,
         {GuidePoint{8, 150}, true}},
        {"panel taller than the visible frame: the top edge wins",
         Rect{200, 200, 600, 400},
         {kMain},
         kMain,
         {0, 0},
         true,
         {GuidePoint{816, 875 - 1000 - 8}, true}},
        {"settings on no screen: the main screen",
         Rect{5000, 200, 600, 400},
         {kMain},
         kMain,
         {0, 0},
         true,
         {GuidePoint{1440 - 404 - 8, 150}, true}},
        {"no settings window, never placed: 24 from the right edge",
         std::nullopt,
         {kMain},
         kMain,
         {0, 0},
         true,
         {GuidePoint{1440 - 404 - 24, 437.5 - 250}, false}},
        {"no settings window, hidden: the right edge again",
         std::nullopt,
         {kMain},
         kMain,
         {300, 300},
         false,
         {GuidePoint{1012, 187.5}, false}},
        {"no settings window, placed by the user: left alone",
         std::nullopt,
         {kMain},
         kMain,
         {300, 300},
         true,
         {std::nullopt, false}},
        {"no settings window and no main screen: nothing",
         std::nullopt,
         {},
         std::nullopt,
         {0, 0},
         true,
         {std::nullopt, false}},
        {"settings on no screen and no main screen: treated as none",
         Rect{5000, 200, 600, 400},
         {},
         std::nullopt,
         {0, 0},
         true,
         {std::nullopt, false}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The row's text selects the height, so rewording it changes the input. At 1000 the panel
        // cannot fit in 875, and both limits cannot hold: the bottom one would ask for y = 8, the
        // top one gives -133.
        const double height = std::string(c.what).find("taller") != std::string::npos ? 1000 : H;
        const auto got = placeGuide(c.settings, c.screens, c.main, W, height, c.origin, c.visible);
        EXPECT_EQ(got.placedBesideSettings, c.expected.placedBesideSettings);
        // Stops the whole test on a mismatch, since the comparison below reads both origins.
        ASSERT_EQ(got.origin.has_value(), c.expected.origin.has_value());
        if (got.origin) {
            EXPECT_DOUBLE_EQ(got.origin->x, c.expected.origin->x);
            EXPECT_DOUBLE_EQ(got.origin->y, c.expected.origin->y);
        }
    }
}

// An entry in the window server's space, with y counted down from the top. It passes every check
// by default if pid, layer and size do; the tests take single fields away afterwards.
WindowListEntry window(std::optional<std::int64_t> pid, std::optional<std::int64_t> layer, double x, double y,
                       double w, double h, std::string cls = "gnome-control-center") {
    WindowListEntry e;
    e.ownerPid = pid;
    e.layer = layer;
    e.hasBounds = true;
    e.x = x;
    e.y = y;
    e.width = w;
    e.height = h;
    e.resourceClass = std::move(cls);
    return e;
}

TEST(FindSettingsWindow, Table) {
    // pid 7 has no running application; pid 9 is another application.
    const SettingsAppTest isSettings = [](std::int32_t pid, const WindowListEntry& e) {
        // Pid 7 is refused although its class matches, and xterm is refused by class alone, so the
        // two reasons are tested apart.
        return pid != 7 && e.resourceClass == "gnome-control-center";
    };
    const std::vector<GuideScreen> screens{kMain, kSecond};
    auto missingXY = window(42, 0, 0, 0, 680, 520);
    missingXY.x.reset();
    missingXY.y.reset();
    auto noBounds = window(42, 0, 10, 10, 680, 520);
    // The numbers stay valid, so only the flag can cause the rejection.
    noBounds.hasBounds = false;
    auto noHeight = window(42, 0, 10, 10, 680, 520);
    noHeight.height.reset();

    struct Case {
        const char* what;
        // nullopt is a list that could not be had, which is not the same as an empty one.
        std::optional<std::vector<WindowListEntry>> list;
        std::vector<GuideScreen> screens;
        std::optional<Rect> expected;
    };
    // The flip uses the first screen's height even for a window on the second display: the last
    // row gives 900 - 100 - 500 = 300, not a value from 1080. Each size limit is tested with the
    // other side at 201, so one side alone must reject. The low 32 bits of 1 << 33 are 0, so a pid
    // cut to 32 bits would pass isSettings and make that row fail.
    const Case cases[] = {
        {"converted from top-left: y = 900 - 150 - 520", std::vector{window(42, 0, 300, 150, 680, 520)},
         screens, Rect{300, 230, 680, 520}},
        {"no list", std::nullopt, screens, std::nullopt},
        {"no screens", std::vector{window(42, 0, 300, 150, 680, 520)}, {}, std::nullopt},
        {"pid missing", std::vector{window(std::nullopt, 0, 300, 150, 680, 520)}, screens, std::nullopt},
        {"pid beyond 32 bits", std::vector{window(std::int64_t{1} << 33, 0, 300, 150, 680, 520)}, screens,
         std::nullopt},
        {"no app for the pid", std::vector{window(7, 0, 300, 150, 680, 520)}, screens, std::nullopt},
        {"another app", std::vector{window(9, 0, 300, 150, 680, 520, "xterm")}, screens, std::nullopt},
        {"layer 1", std::vector{window(42, 1, 300, 150, 680, 520)}, screens, std::nullopt},
        {"layer missing", std::vector{window(42, std::nullopt, 300, 150, 680, 520)}, screens, std::nullopt},
        {"200 wide is too small", std::vector{window(42, 0, 300, 150, 200, 201)}, screens, std::nullopt},
        {"200 high is too small", std::vector{window(42, 0, 300, 150, 201, 200)}, screens, std::nullopt},
        {"201 x 201 passes", std::vector{window(42, 0, 300, 150, 201, 201)}, screens,
         Rect{300, 549, 201, 201}},
        {"no bounds", std::vector{noBounds}, screens, std::nullopt},
        {"no height", std::vector{noHeight}, screens, std::nullopt},
        {"missing X and Y read as 0", std::vector{missingXY}, screens, Rect{0, 380, 680, 520}},
        {"the first match wins; skipped ones do not stop the walk",
         std::vector{window(9, 0, 0, 0, 800, 600, "xterm"), window(42, 0, 1500, 100, 700, 500),
                     window(42, 0, 300, 150, 680, 520)},
         screens, Rect{1500, 300, 700, 500}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(findSettingsWindow(c.list, c.screens, isSettings), c.expected);
    }
}

TEST(BottomLeftSpace, ConvertsAroundTheFirstScreen) {
    // X11 primary monitor at (1920, 300) of the root, 1280 x 1024; the window server's list is given
    // relative to it, so a window at its top-left corner sits at the top of the first screen.
    const BottomLeftSpace space(Rect{1920, 300, 1280, 1024});
    // The primary monitor's bottom is at 300 + 1024 = 1324 from the root's top, and this becomes y
    // = 0: 1324 - 300 - 1024.
    EXPECT_EQ(space.fromTopLeft(Rect{1920, 300, 1280, 1024}), (Rect{0, 0, 1280, 1024}));
    // A monitor to the left gets a negative x, 0 - 1920, and y = 1324 - 0 - 1080 = 244.
    EXPECT_EQ(space.fromTopLeft(Rect{0, 0, 1920, 1080}), (Rect{-1920, 244, 1920, 1080}));

    WindowListEntry e = window(1, 0, 1920 + 100, 300 + 50, 400, 300);
    const GuideScreen first{space.fromTopLeft({1920, 300, 1280, 1024}),
                            space.fromTopLeft({1920, 300, 1280, 1024})};
    // The entry is in root coordinates, (2020, 350), and has to become (100, 50) first, because
    // findSettingsWindow flips around the first screen only: 1024 - 50 - 300 = 674.
    const auto found = findSettingsWindow(std::vector{space.relativeEntry(e)}, {first},
                                          [](std::int32_t, const WindowListEntry&) { return true; });
    // The direct conversion must agree: x = 2020 - 1920 = 100 and y = 1324 - 350 - 300 = 674.
    EXPECT_EQ(found, space.fromTopLeft(Rect{2020, 350, 400, 300}));

    const Rect panel{2500, 400, 404, 500};
    // The panel's bottom-left corner: (2500 - 1920, 1324 - 400 - 500) = (580, 424).
    const auto origin = space.originOf(panel);
    // The way back needs the height, as an origin alone does not say where the top is: 1324 - 424
    // - 500 = 400.
    EXPECT_EQ(space.topLeftFor(origin, 500), (GuidePoint{2500, 400}));
    EXPECT_EQ(space.originOf(Rect{1920, 300 + 1024 - 500, 404, 500}), (GuidePoint{0, 0}));
}

}  // namespace
