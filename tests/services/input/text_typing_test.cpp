#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/manual_executor.hpp"
#include "fakes/fake_event_poster.hpp"
#include "services/input/input_injector.hpp"
#include "services/input/text_chunks.hpp"

namespace kestrune {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using namespace std::chrono_literals;

std::vector<std::size_t> sizes(const std::vector<std::u16string_view>& parts) {
    std::vector<std::size_t> out;
    for (auto p : parts) out.push_back(p.size());
    return out;
}

TEST(TextChunks, SixteenUnitsNeverSplittingASurrogatePair) {
    EXPECT_THAT(unicodeChunks(u""), IsEmpty());
    EXPECT_THAT(sizes(unicodeChunks(std::u16string(40, u'a'))), ElementsAre(16, 16, 8));
    EXPECT_THAT(sizes(unicodeChunks(std::u16string(16, u'a'))), ElementsAre(16));
    // The 16th unit starts an emoji: the whole emoji goes into the next chunk.
    const std::u16string emojiAt16 = std::u16string(15, u'a') + u"\U0001F600" + u"b";
    const auto chunks = unicodeChunks(emojiAt16);
    EXPECT_THAT(sizes(chunks), ElementsAre(15, 3));
    EXPECT_EQ(chunks[1], u"\U0001F600b");
    // Emoji ending exactly at unit 16 stays whole in the first chunk.
    EXPECT_THAT(sizes(unicodeChunks(std::u16string(14, u'a') + u"\U0001F600" + u"b")), ElementsAre(16, 1));
    // A lone high surrogate at the end has no partner to keep.
    EXPECT_THAT(sizes(unicodeChunks(std::u16string(15, u'a') + u'\xD83D')), ElementsAre(16));
    std::u16string emojis;
    for (int i = 0; i < 20; ++i) emojis += u"\U0001F600";
    EXPECT_THAT(sizes(unicodeChunks(emojis)), ElementsAre(16, 16, 8));
    // Shifted by one unit, every chunk must end before a pair rather than inside it.
    EXPECT_THAT(sizes(unicodeChunks(u"a" + emojis)), ElementsAre(15, 16, 10));
}

TEST(TextChunks, Utf8Decoding) {
    EXPECT_EQ(utf8ToUtf16("aé€😀"), u"aé€😀");
    EXPECT_EQ(utf8ToUtf16("\xC3"), u"\uFFFD");  // truncated
    EXPECT_EQ(utf8ToUtf16("\xC0\xAF"
                          "b"),
              u"\uFFFD\uFFFD"
              "b");                                     // overlong lead
    EXPECT_EQ(utf8ToUtf16("\xED\xA0\x80"), u"\uFFFD");  // encoded surrogate
    EXPECT_EQ(utf8ToUtf16("\xE2\x82"
                          "x"),
              u"\uFFFDx");                                  // cut short by an ASCII byte
    EXPECT_EQ(utf8ToUtf16("\xF4\x90\x80\x80"), u"\uFFFD");  // beyond U+10FFFF
}

TEST(TextChunks, CharactersAreGraphemeClustersByTheUnicodeRules) {
    const struct {
        const char* what;
        std::u16string text;
        std::vector<std::u16string> characters;
    } cases[] = {
        {"letters and a combining accent", u"ae\u0301x", {u"a", u"e\u0301", u"x"}},
        {"Devanagari consonant with vowel sign", u"\u0915\u093F", {u"\u0915\u093F"}},
        {"Devanagari syllables side by side",
         u"\u0915\u093F\u0928\u093E",
         {u"\u0915\u093F", u"\u0928\u093E"}},
        {"Hangul jamo L V T", u"\u1100\u1161\u11A8", {u"\u1100\u1161\u11A8"}},
        {"Hangul LV syllable then T", u"\uAC00\u11A8a", {u"\uAC00\u11A8", u"a"}},
        {"emoji with skin tone", u"\U0001F44D\U0001F3FD", {u"\U0001F44D\U0001F3FD"}},
        {"emoji ZWJ family",
         u"\U0001F468\u200D\U0001F469\u200D\U0001F467x",
         {u"\U0001F468\u200D\U0001F469\u200D\U0001F467", u"x"}},
        {"two flags",
         u"\U0001F1E9\U0001F1EA\U0001F1EB\U0001F1F7",
         {u"\U0001F1E9\U0001F1EA", u"\U0001F1EB\U0001F1F7"}},
        {"CR LF is one, LF CR two", u"\r\n\n\r", {u"\r\n", u"\n", u"\r"}},
        {"ZWJ after a letter glues nothing on", u"a\u200Db", {u"a\u200D", u"b"}},
        {"lone surrogate",
         u"a\xD83D"
         u"b",
         {u"a", u"\xD83D", u"b"}},
        {"empty", u"", {}},
    };
    for (const auto& c : cases) {
        const auto parts = characters(c.text);
        EXPECT_EQ(std::vector<std::u16string>(parts.begin(), parts.end()), c.characters) << c.what;
    }
}

// A U.S.-like layout with a dead key on option-e, and a German-like level on option-q.
class TypingTest : public ::testing::Test {
  protected:
    ManualExecutor executor;
    std::shared_ptr<testing::FakeEventPoster> poster = std::make_shared<testing::FakeEventPoster>();
    std::shared_ptr<InputInjector> injector = InputInjector::create(executor, poster);

    void SetUp() override {
        auto& l = poster->layout;
        l[{0, 0}] = {u"a", false};
        l[{0, 2}] = {u"A", false};
        l[{11, 0}] = {u"b", false};
        l[{11, 2}] = {u"B", false};
        l[{18, 0}] = {u"1", false};
        l[{18, 2}] = {u"!", false};
        l[{49, 0}] = {u" ", false};
        l[{36, 0}] = {u"\r", false};  // Return and Tab are never looked at
        l[{48, 0}] = {u"\t", false};
        l[{14, 8}] = {u"", true};     // option-e: dead acute
        l[{12, 8}] = {u"@", false};   // option-q
        l[{12, 10}] = {u"@", false};  // shift-option-q: the plainer state already won
        l[{20, 0}] = {u"\n", false};  // a key that types a newline is skipped
        l[{21, 0}] = {u"xy", false};  // two units: not one character
        l[{22, 2}] = {u"a", false};   // shifted duplicate of a: plain key 0 wins
    }
};

TEST_F(TypingTest, CharacterMapPrefersPlainKeysAndSkipsDeadKeysAndNewlines) {
    const auto map = buildCharacterMap(*poster->currentLayout());
    EXPECT_EQ(map.at(u'a'), (CharacterKey{0, false, false}));
    EXPECT_EQ(map.at(u'A'), (CharacterKey{0, true, false}));
    EXPECT_EQ(map.at(u'!'), (CharacterKey{18, true, false}));
    EXPECT_EQ(map.at(u'@'), (CharacterKey{12, false, true}));
    EXPECT_FALSE(map.contains(u'\r'));
    EXPECT_FALSE(map.contains(u'\t'));
    EXPECT_FALSE(map.contains(u'\n'));
    EXPECT_FALSE(map.contains(u'x'));
    EXPECT_EQ(map.size(), 8u);  // a A b B 1 ! space @
}

TEST_F(TypingTest, ShiftedAndOptionCharactersPressTheirModifiers) {
    poster->optionKey = 61;  // the desktop's level key is the right option position
    EXPECT_TRUE(injector->typeText("A@", nullptr, {.allowsKeymapChange = true, .pauseAfterCharacter = {}}));
    EXPECT_THAT(poster->log,
                ElementsAre("begin", "flags 56 down 0x20000", "key 0 down 0x20000", "key 0 up 0x20000",
                            "flags 56 up 0x0", "flags 61 down 0x80000", "key 12 down 0x80000",
                            "key 12 up 0x80000", "flags 61 up 0x0", "end"));
}

TEST_F(TypingTest, HeldModifiersAndCapsLockAreNotInTypedKeys) {
    injector->key(55, true);
    poster->capsLock = true;
    poster->clear();
    injector->typeText("a", nullptr);
    EXPECT_THAT(poster->log, ElementsAre("begin", "key 0 down 0x0", "key 0 up 0x0", "pause 14", "end"));
}

TEST_F(TypingTest, UnmappedCharactersGoAsUnicodeWithAPauseAfterEach) {
    EXPECT_TRUE(injector->typeText("é\t😀\n", nullptr));
    EXPECT_THAT(poster->log, ElementsAre("begin", "unicode 1", "pause 14", "unicode 1", "pause 14",
                                         "unicode 2", "pause 14", "unicode 1", "pause 14", "end"));
    EXPECT_EQ(poster->unicode[2], u"😀");
}

TEST_F(TypingTest, WithoutLayoutDataEverythingIsUnicode) {
    poster->hasLayout = false;
    EXPECT_TRUE(injector->typeText("ab", nullptr, {.allowsKeymapChange = true, .pauseAfterCharacter = {}}));
    EXPECT_THAT(poster->log, ElementsAre("begin", "unicode 1", "unicode 1", "end"));
}

TEST_F(TypingTest, PredicateStopsTyping) {
    EXPECT_TRUE(injector->typeText("", [] { return false; }));
    EXPECT_THAT(poster->log, IsEmpty());

    EXPECT_FALSE(injector->typeText("ab", [] { return false; }));
    EXPECT_THAT(poster->log, ElementsAre("begin", "end"));

    poster->clear();
    int calls = 0;
    EXPECT_FALSE(injector->typeText("abab1", [&] { return ++calls <= 3; }));
    EXPECT_EQ(std::count(poster->log.begin(), poster->log.end(), "pause 14"), 3);
    EXPECT_EQ(poster->log.back(), "end");
}

TEST_F(TypingTest, WithoutKeymapChangesAnUntypableCharacterTypesNothing) {
    const TypeTextOptions secret{.allowsKeymapChange = false,
                                 .pauseAfterCharacter = std::chrono::milliseconds(14)};
    EXPECT_FALSE(injector->typeText("ab€", nullptr, secret));
    EXPECT_THAT(poster->log, IsEmpty());
    // A character the desktop's layout has on some other key is still fine.
    poster->typableWithoutKeymapChange = [](std::u16string_view c) { return c == u"€"; };
    EXPECT_TRUE(injector->typeText("a€", nullptr, secret));
    EXPECT_THAT(poster->log, ElementsAre("begin", "key 0 down 0x0", "key 0 up 0x0", "pause 14",
                                         "unicode 1 nokeymap", "pause 14", "end"));
}

TEST_F(TypingTest, PhoneTextGoesOutInChunksOnTheExecutor) {
    injector->postUnicodeText(std::string(40, 'x'));
    EXPECT_THAT(poster->log, IsEmpty()) << "typed inside the caller's call";
    executor.advance(0ms);
    EXPECT_THAT(poster->log, ElementsAre("begin", "unicode 16", "unicode 16", "unicode 8", "end"));
    poster->clear();
    injector->postUnicodeText("");
    executor.advance(0ms);
    EXPECT_THAT(poster->log, IsEmpty());
}

// A desktop that has lent out all its spare keys takes part of a chunk and names a wait: the injector
// comes back then instead of sleeping, texts keep their order, and a release drops what is queued.
TEST_F(TypingTest, TextTheDesktopTakesSlowlyWaitsWithoutBlocking) {
    int calls = 0;
    poster->readiness = [&](std::u16string_view units) {
        // Three units now, then a 100 ms wait, every time.
        return ++calls % 2 ? UnicodeReadiness{std::min<std::size_t>(3, units.size()), 100ms}
                           : UnicodeReadiness{0, 100ms};
    };
    injector->postUnicodeText("abcdefg");
    injector->postUnicodeText("hi");
    executor.advance(0ms);
    EXPECT_THAT(poster->unicode, ElementsAre(u"abc"));
    executor.advance(99ms);
    EXPECT_THAT(poster->unicode, ElementsAre(u"abc")) << "came back before the named time";
    executor.advance(1ms);  // told to wait again
    executor.advance(100ms);
    EXPECT_THAT(poster->unicode, ElementsAre(u"abc", u"def"));
    executor.advance(400ms);
    EXPECT_THAT(poster->unicode, ElementsAre(u"abc", u"def", u"g", u"hi"));
    EXPECT_EQ(poster->log.back(), "end");
    EXPECT_FALSE(injector->isTyping());

    poster->clear();
    calls = 0;
    injector->postUnicodeText("jklmnop");
    executor.advance(0ms);
    injector->releaseAll();
    executor.advance(1s);
    EXPECT_THAT(poster->unicode, ElementsAre(u"jkl"));
    EXPECT_EQ(poster->log.back(), "end") << "caps lock left off";
}

}  // namespace
}  // namespace kestrune
