// What the primary phone's input becomes: wheel events, pointer positions and their reports, typed
// text chunks.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "session/pointer_mapping.hpp"
#include "session/scroll_wheel.hpp"
#include "session/session_fixture.hpp"

namespace kestrune {
namespace {

using namespace std::chrono_literals;
using namespace kestrune::testing;
using ::testing::ElementsAre;

TEST(ScrollWheel, RoundsHalvesAwayFromZeroAndDropsWhatDoesNotFitIn32Bits) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double delta;
        std::optional<std::int32_t> wheel;
    };
    const Case cases[] = {
        {2.5, 3},
        {-2.5, -3},
        {2.4, 2},
        {-0.4, 0},
        {2147483647.0, 2147483647},
        {2147483647.4, 2147483647},
        {2147483647.5, std::nullopt},  // rounds to 2^31
        {-2147483648.0, -2147483648},
        {-2147483648.6, std::nullopt},
        {3e9, std::nullopt},
        {-3e9, std::nullopt},
        {nan, std::nullopt},
        {inf, std::nullopt},
        {1e300, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.delta);
        EXPECT_EQ(wholeScrollPixels(c.delta), c.wheel);
        // Either axis out of range drops the whole message.
        EXPECT_EQ(scrollWheelEvent({0, c.delta, ScrollPhase::changed}).has_value(), c.wheel.has_value());
        EXPECT_EQ(scrollWheelEvent({c.delta, 0, ScrollPhase::changed}).has_value(), c.wheel.has_value());
    }
    const auto event = scrollWheelEvent({-1.25, 2.5, ScrollPhase::changed});
    ASSERT_TRUE(event);
    EXPECT_EQ(event->wheel1, 3);   // dy
    EXPECT_EQ(event->wheel2, -1);  // dx
    EXPECT_EQ(event->pointDeltaY, 2.5);
    EXPECT_EQ(event->pointDeltaX, -1.25);
}

TEST(ScrollWheel, PhaseFields) {
    struct Case {
        ScrollPhase phase;
        std::int32_t scroll;
        std::int32_t momentum;
    };
    const Case cases[] = {{ScrollPhase::began, 1, 0},    {ScrollPhase::changed, 2, 0},
                          {ScrollPhase::ended, 4, 0},    {ScrollPhase::momentumBegan, 0, 1},
                          {ScrollPhase::momentum, 0, 2}, {ScrollPhase::momentumEnded, 0, 3}};
    for (const auto& c : cases) {
        const auto event = scrollWheelEvent({0, 1, c.phase});
        ASSERT_TRUE(event);
        EXPECT_EQ(event->scrollPhase, c.scroll) << int(c.phase);
        EXPECT_EQ(event->momentumPhase, c.momentum) << int(c.phase);
    }
}

TEST(PointerMapping, FractionsOfTheStreamedAreaClampedToIt) {
    const Rect area{100, 50, 800, 600};
    struct Case {
        double x, y;
        Point at;
    };
    const Case cases[] = {
        {0.5, 0.5, {500, 350}}, {1.5, -0.2, {900, 50}}, {-3, 7, {100, 650}}, {0, 1, {100, 650}}};
    for (const auto& c : cases) EXPECT_EQ(pointInStreamedArea(area, c.x, c.y), c.at) << c.x << "," << c.y;
    EXPECT_FALSE(pointInStreamedArea({}, 0.5, 0.5));
    EXPECT_FALSE(pointInStreamedArea({100, 50, 800, 0}, 0.5, 0.5));
    // The report may lie outside 0...1.
    EXPECT_EQ(pointerFraction(area, {1300, 0}), (Point{1.5, -50.0 / 600}));
    EXPECT_FALSE(pointerFraction({}, {1, 1}));
    EXPECT_TRUE(isReportableChange(std::nullopt, {0, 0}));
    EXPECT_TRUE(isReportableChange(Point{0.5, 0.5}, {0.502, 0.5}));
    EXPECT_FALSE(isReportableChange(Point{0.5, 0.5}, {0.501, 0.4985}));
}

class InputTranslationTest : public SessionFixture {
  protected:
    void SetUp() override {
        receive(first, hello(false));
        sentBefore = first.connection->sentCount();
        poster->clear();
    }
    std::vector<Point> pointerReports() {
        std::vector<Point> out;
        collect(first);
        for (std::size_t i = sentBefore; i < first.messages.size(); ++i)
            if (auto* p = first.messages[i] ? first.messages[i]->get<control::PointerPosition>() : nullptr)
                out.push_back({p->x, p->y});
        return out;
    }
    std::size_t sentBefore = 0;
};

TEST_F(InputTranslationTest, ScrollPostsTheRoundedWheelEventAndDropsTheOutOfRange) {
    receive(first, control::Scroll{{0, 2.5, ScrollPhase::began}});
    receive(first, control::Scroll{{0, -2.5, ScrollPhase::momentum}});
    receive(first, control::Scroll{{0, 3e9, ScrollPhase::changed}});
    ASSERT_EQ(poster->scrolls.size(), 2u);
    EXPECT_EQ(poster->scrolls[0].wheel1, 3);
    EXPECT_EQ(poster->scrolls[0].scrollPhase, 1);
    EXPECT_EQ(poster->scrolls[1].wheel1, -3);
    EXPECT_EQ(poster->scrolls[1].scrollPhase, 0);
    EXPECT_EQ(poster->scrolls[1].momentumPhase, 2);
}

TEST_F(InputTranslationTest, FiveMovesWithinTheReportDelayGiveOneReport) {
    streamer->bounds = {0, 0, 1000, 500};
    poster->displays = {{0, 0, 1000, 500}};
    for (int i = 0; i < 5; ++i) {
        receive(first, control::PointerMove{10, 5});
        poster->pointer = poster->mouse.back().location;  // the desktop's pointer follows
        main.advance(15ms);
    }
    main.advance(20ms);  // 0.08 s after the first move
    ASSERT_EQ(pointerReports(), (std::vector<Point>{{0.15, 0.25}}));
    // A move of 0.1 % of the width is not worth a report; 0.2 % is.
    receive(first, control::PointerMove{1, 0});
    poster->pointer = poster->mouse.back().location;
    main.advance(100ms);
    EXPECT_EQ(pointerReports().size(), 1u);
    receive(first, control::PointerMove{2, 0});
    poster->pointer = poster->mouse.back().location;
    main.advance(100ms);
    EXPECT_EQ(pointerReports().size(), 2u);
    EXPECT_NEAR(pointerReports().back().x, 0.153, 1e-9);
}

TEST_F(InputTranslationTest, TapBeyondTheAreaClicksOnItsRightAndTopEdge) {
    streamer->bounds = {0, 0, 1920, 1080};
    receive(first, control::PointerTap{1.5, -0.2});
    ASSERT_EQ(poster->mouse.size(), 3u);
    EXPECT_EQ(poster->mouse[0].type, MouseEventType::mouseMoved);
    // The last pixel column: the edge itself lies off the display.
    EXPECT_EQ(poster->mouse[0].location, (Point{1919, 0}));
    EXPECT_EQ(poster->mouse[1].type, MouseEventType::leftMouseDown);
    EXPECT_EQ(poster->mouse[2].type, MouseEventType::leftMouseUp);
}

TEST_F(InputTranslationTest, PlacingWhileNothingIsStreamedDoesNothing) {
    streamer->bounds = {};
    receive(first, control::PointerMoveTo{0.5, 0.5});
    receive(first, control::PointerTap{0.5, 0.5});
    main.advance(1s);
    EXPECT_TRUE(poster->mouse.empty());
    EXPECT_TRUE(pointerReports().empty());
}

TEST_F(InputTranslationTest, TypedTextGoesOutInChunksAndIsCappedAtAWholeCharacter) {
    receive(first, control::TypeText{std::string(40, 'a')});
    main.advance(0ms);
    receive(first, control::TypeText{std::string(15, 'a') + "\U0001F600b"});
    main.advance(0ms);
    std::vector<std::size_t> sizes;
    for (const auto& u : poster->unicode) sizes.push_back(u.size());
    EXPECT_THAT(sizes, ElementsAre(16, 16, 8, 15, 3));
    EXPECT_EQ(poster->unicode.back(), u"\U0001F600b");

    // A € (three bytes) straddling the limit is dropped whole.
    poster->clear();
    receive(first, control::TypeText{std::string(ClientSession::kTypedTextLimit - 1, 'x') + "€yz"});
    main.advance(0ms);
    std::size_t units = 0;
    for (const auto& u : poster->unicode) {
        units += u.size();
        EXPECT_EQ(u.find(u'€'), std::u16string::npos);
    }
    EXPECT_EQ(units, ClientSession::kTypedTextLimit - 1);
}

}  // namespace
}  // namespace kestrune
