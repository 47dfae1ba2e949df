/*
 * Switches the layout of a real X server with setxkbmap or an XKB group lock and checks what the
 * layout reader makes of it. XkbLayoutSource watches the server, KeyboardLayoutReader turns its
 * state into names, languages and key labels, and both work on the test's executor. A direct read
 * needs no executor run, but change reports arrive only while it runs. One table of layouts serves
 * both the direct reads and the reports.
 */
#include "platform/linux/xkb/xkb_layout_source.hpp"

#include <gtest/gtest.h>

#define explicit explicit_  // xkb.h names a struct member "explicit"
#include <xcb/xkb.h>
#undef explicit

#include "base/poll_executor.hpp"
#include "services/keyboard/keyboard_layout_reader.hpp"
#include "support/xvfb_display.hpp"

namespace kestrune {
namespace {

using namespace std::chrono_literals;
using testing::XvfbDisplay;

// One layout to switch to and what the reader must report for it. The samples cover only the keys
// that tell the layout from others, not the whole keyboard.
struct LayoutCase {
    std::vector<std::string> setxkbmap;
    std::string name;
    std::string language;
    PhysicalLayout physical;
    std::vector<KeyLabel> samples;  // Mac key code with the labels it must have
};

// The table is built on the first call and kept, so the returned reference stays valid in loops
// over it.
const std::vector<LayoutCase>& layoutCases() {
    static const std::vector<LayoutCase> cases = {
        {{"-model", "pc105", "-layout", "us"},
         "English (US)",
         "en",
         PhysicalLayout::ansi,
         {{6, "z", "Z"}, {16, "y", "Y"}, {12, "q", "Q"}, {19, "2", "@"}, {50, "`", "~"}, {10, "<", ">"}}},
        // Z and Y swap places; the accent keys are dead keys, shown as their accents.
        {{"-model", "pc105", "-layout", "de"},
         "German",
         "de",
         PhysicalLayout::iso,
         {{6, "y", "Y"},
          {16, "z", "Z"},
          {20, "3", "\u00a7"},
          {24, "\u00b4", "`"},
          {50, "^", "\u00b0"},
          {33, "\u00fc", "\u00dc"}}},
        // A and Q swap; the digit row types symbols unshifted.
        {{"-model", "pc105", "-layout", "fr"},
         "French",
         "fr",
         PhysicalLayout::iso,
         {{0, "q", "Q"},
          {12, "a", "A"},
          {6, "w", "W"},
          {18, "&", "1"},
          {44, "!", "\u00a7"},
          {33, "^", "\u00a8"}}},
        {{"-model", "pc105", "-layout", "gb"},
         "English (UK)",
         "en",
         PhysicalLayout::iso,
         {{20, "3", "\u00a3"}, {19, "2", "\""}, {10, "\\", "|"}, {42, "#", "~"}, {50, "`", "\u00ac"}}},
        {{"-model", "jp106", "-layout", "jp"},
         "Japanese",
         "ja",
         PhysicalLayout::jis,
         {{0, "a", "A"}, {24, "^", "~"}, {33, "@", "`"}, {39, ":", "*"}}},
    };
    return cases;
}

// An ASSERT in here leaves only this function, so the calling test goes on; SCOPED_TRACE in the
// callers names the layout that failed.
void expectLayout(const KeyboardLayoutInfo& info, const LayoutCase& c) {
    EXPECT_EQ(info.name, c.name);
    EXPECT_EQ(info.languageCode, c.language);
    EXPECT_EQ(info.physical, c.physical);
    for (const auto& sample : c.samples) {
        auto it = std::find_if(info.keys.begin(), info.keys.end(),
                               [&](const KeyLabel& k) { return k.code == sample.code; });
        ASSERT_NE(it, info.keys.end()) << "key " << sample.code;
        EXPECT_EQ(*it, sample) << "key " << sample.code << ": " << it->base << " " << it->shifted;
    }
    // Whatever the layout, the reported keys keep the fixed order.
    auto order = KeyboardLayoutReader::keyCodes();
    // The search resumes at the last match and never goes back. With an order of a, b, c the keys
    // a, c pass, since keys may be absent, but c, a fail: "a" is not found from "c" onward.
    auto next = order.begin();
    for (const auto& k : info.keys) {
        next = std::find(next, order.end(), k.code);
        ASSERT_NE(next, order.end()) << "key " << k.code << " out of order";
    }
}

// Unlike a suite-wide server, xvfb is an ordinary member, so each test starts with a new server
// and no layout has to be restored.
class XkbLayoutTest : public ::testing::Test {
  protected:
    void SetUp() override {
        KESTRUNE_REQUIRE_DISPLAY(xvfb);
        if (!testing::haveProgram("setxkbmap")) GTEST_SKIP() << "setxkbmap is not installed";
        source = XkbLayoutSource::connect(main, xvfb.display());
        ASSERT_TRUE(source);
        reader = std::make_shared<KeyboardLayoutReader>(source, main, LanguageCodes::loadSystem());
        reader->start();
    }

    void setLayout(std::vector<std::string> args) {
        args.insert(args.begin(), "setxkbmap");
        // The arguments name no display, so setxkbmap must get it from the spawn options, or it
        // would change the layout of another display.
        ASSERT_EQ(testing::runCommand(args, xvfb.spawnOptions()).status, 0);
    }

    // Members are destroyed in reverse order: reader and source go before the executor and the
    // server they use. Keep this order when adding members.
    XvfbDisplay xvfb;
    PollExecutor main;
    std::shared_ptr<XkbLayoutSource> source;
    std::shared_ptr<KeyboardLayoutReader> reader;
};

TEST_F(XkbLayoutTest, ReadsEachLayout) {
    for (const auto& c : layoutCases()) {
        SCOPED_TRACE(c.name);
        setLayout(c.setxkbmap);
        // No executor run comes between the switch and the read, so read() has to fetch the
        // present layout itself and not rely on a change notice.
        expectLayout(reader->read(), c);
    }
}

TEST_F(XkbLayoutTest, EachSwitchReportsOnce) {
    std::vector<KeyboardLayoutInfo> reports;
    reader->onChange = [&](const KeyboardLayoutInfo& info) { reports.push_back(info); };
    // Starts from a layout that is not in the table, so that the switch to its first entry is a
    // real change and brings a report.
    setLayout({"-model", "pc105", "-layout", "ru"});
    ASSERT_TRUE(main.runUntil([&] { return !reports.empty(); }, 5s));
    reports.clear();

    for (const auto& c : layoutCases()) {
        SCOPED_TRACE(c.name);
        setLayout(c.setxkbmap);
        ASSERT_TRUE(main.runUntil([&] { return !reports.empty(); }, 5s)) << "no report";
        // The rest of the switch's notices must not bring a second report.
        main.runUntil([] { return false; }, 3 * KeyboardLayoutReader::kChangeSettle);
        // One switch can send several notices. Waiting three settle times after the first report
        // gives a second one time to appear.
        ASSERT_EQ(reports.size(), 1u);
        expectLayout(reports.front(), c);
        reports.clear();
    }
}

TEST_F(XkbLayoutTest, GroupSwitchReportsTheOtherLayout) {
    setLayout({"-model", "pc105", "-layout", "us,de"});
    EXPECT_EQ(reader->read().name, "English (US)");
    std::vector<KeyboardLayoutInfo> reports;
    reader->onChange = [&](const KeyboardLayoutInfo& info) { reports.push_back(info); };
    // Loading the two layouts brings a report of its own; it is waited out and dropped so that
    // only the group switch is counted.
    main.runUntil([] { return false; }, 3 * KeyboardLayoutReader::kChangeSettle);
    reports.clear();

    // Lock the second group, as a layout-switch shortcut does.
    xcb_connection_t* c = xcb_connect(xvfb.display().c_str(), nullptr);
    ASSERT_FALSE(xcb_connection_has_error(c));
    free(xcb_xkb_use_extension_reply(c, xcb_xkb_use_extension(c, 1, 0), nullptr));
    // The mask and value for modifiers are zero, so only the group changes: the 1 says that a
    // group is to be locked, and XCB_XKB_GROUP_2 picks "de" from "us,de".
    xcb_xkb_latch_lock_state(c, XCB_XKB_ID_USE_CORE_KBD, 0, 0, 1, XCB_XKB_GROUP_2, 0, 0, 0);
    // Nothing here waits for a reply, so without the flush the request would stay in the client's
    // buffer and no report would come.
    xcb_flush(c);
    ASSERT_TRUE(main.runUntil([&] { return !reports.empty(); }, 5s));
    main.runUntil([] { return false; }, 3 * KeyboardLayoutReader::kChangeSettle);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].name, "German");
    EXPECT_EQ(reports[0].languageCode, "de");
    EXPECT_EQ(reports[0].physical, PhysicalLayout::iso);

    // Over to the first group and straight back: the layout read once things settle is the one last
    // reported, yet the user switched twice.
    reports.clear();
    xcb_xkb_latch_lock_state(c, XCB_XKB_ID_USE_CORE_KBD, 0, 0, 1, XCB_XKB_GROUP_1, 0, 0, 0);
    xcb_xkb_latch_lock_state(c, XCB_XKB_ID_USE_CORE_KBD, 0, 0, 1, XCB_XKB_GROUP_2, 0, 0, 0);
    // Both requests go out together, so the two switches fall within one settle time.
    xcb_flush(c);
    ASSERT_TRUE(main.runUntil([&] { return !reports.empty(); }, 5s));
    main.runUntil([] { return false; }, 3 * KeyboardLayoutReader::kChangeSettle);
    // Exactly one report: comparing only with the last reported layout would give none, and
    // reporting each step would give two.
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].name, "German");
    xcb_disconnect(c);
}

}  // namespace
}  // namespace kestrune
