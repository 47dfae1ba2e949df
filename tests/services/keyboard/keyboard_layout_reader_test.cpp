#include "services/keyboard/keyboard_layout_reader.hpp"

#include <gtest/gtest.h>

#include <map>

#include "base/manual_executor.hpp"
#include "fakes/fake_keyboard_layout_source.hpp"

namespace kestrune {
namespace {

using testing::FakeKeyLayout;
using testing::FakeLayoutSource;

// gsw has no alpha_2, so the tests have a known language without a two-letter code. Some entries
// have no name, which must not stop them from loading.
LanguageCodes testLanguages() {
    return LanguageCodes::fromJSON(R"({"639-3":[{"alpha_3":"deu","alpha_2":"de","name":"German"},
        {"alpha_3":"eng","alpha_2":"en"},{"alpha_3":"gsw","name":"Swiss German"},{"alpha_3":"fra","alpha_2":"fr"}]})");
}

// Y and Z sit on each other's U.S. positions, as on a German keyboard, and key 10 is the extra ISO
// key.
KeyboardLayoutSnapshot germanSnapshot() {
    auto keys = std::make_shared<FakeKeyLayout>();
    keys->texts = {{{6, 0}, "y"},
                   {{6, 2}, "Y"},
                   {{16, 0}, "z"},
                   {{16, 2}, "Z"},
                   {{10, 0}, "<"},
                   {{10, 2}, ">"},
                   {{50, 0}, "^"},
                   {{50, 2}, "°"},
                   {{24, 0}, "´"},
                   {{24, 2}, "`"},
                   // A control character without shift and nothing with it: left out.
                   {{0, 0}, "\x01"}};
    return {"German", std::vector<std::string>{"deu"}, "pc105", "de", keys};
}

class KeyboardLayoutReaderTest : public ::testing::Test {
  protected:
    void SetUp() override { reader->start(); }
    std::shared_ptr<FakeLayoutSource> source = [] {
        auto s = std::make_shared<FakeLayoutSource>();
        s->layout.reset();  // no layout until a case sets one
        return s;
    }();
    ManualExecutor main;
    std::shared_ptr<KeyboardLayoutReader> reader =
        std::make_shared<KeyboardLayoutReader>(source, main, testLanguages());
};

TEST_F(KeyboardLayoutReaderTest, ReadsNameLanguagePhysicalAndKeysInOrder) {
    source->layout = germanSnapshot();
    const auto info = reader->read();
    EXPECT_EQ(info.name, "German");
    EXPECT_EQ(info.languageCode, "de");
    EXPECT_EQ(info.physical, PhysicalLayout::iso);
    // The order is not numeric: key 10 comes last although its code is lower than 16, 24 and 50.
    // The fake's map is sorted by code, so this order has to come from the reader. Key 0 is
    // missing because its only text is a control character.
    const std::vector<KeyLabel> expected = {
        {6, "y", "Y"}, {16, "z", "Z"}, {24, "´", "`"}, {50, "^", "°"}, {10, "<", ">"}};
    EXPECT_EQ(info.keys, expected);
}

TEST_F(KeyboardLayoutReaderTest, Fallbacks) {
    // No snapshot at all gives the name "U.S."; a snapshot that merely lacks a name gives
    // "Keyboard" in the first case below.
    EXPECT_EQ(reader->read(), (KeyboardLayoutInfo{"U.S.", "en", PhysicalLayout::ansi, {}}));

    struct Case {
        const char* name;
        std::optional<std::string> layoutName;
        std::optional<std::vector<std::string>> languages;
        KeyboardLayoutInfo expected;
    };
    // The language is the first entry that yields a two-letter code: gsw has none, so {"gsw",
    // "deu"} gives de. A tag such as zh-Hans is cut to zh even though the table has no such entry.
    // When nothing yields a code, the answer is en.
    const Case cases[] = {
        {"no name",
         std::nullopt,
         std::vector<std::string>{"eng"},
         {"Keyboard", "en", PhysicalLayout::ansi, {}}},
        {"no language list", "X", std::nullopt, {"X", "en", PhysicalLayout::ansi, {}}},
        {"empty language list", "X", std::vector<std::string>{}, {"X", "en", PhysicalLayout::ansi, {}}},
        {"a tag", "X", std::vector<std::string>{"zh-Hans"}, {"X", "zh", PhysicalLayout::ansi, {}}},
        {"first without a two-letter code",
         "X",
         std::vector<std::string>{"gsw", "deu"},
         {"X", "de", PhysicalLayout::ansi, {}}},
        {"unknown three-letter code",
         "X",
         std::vector<std::string>{"qqq"},
         {"X", "en", PhysicalLayout::ansi, {}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The null key data must be accepted and give an empty key list.
        source->layout = KeyboardLayoutSnapshot{c.layoutName, c.languages, "pc105", "us", nullptr};
        EXPECT_EQ(reader->read(), c.expected);
    }
}

TEST(KeyboardLayoutRules, PhysicalLayout) {
    struct Case {
        const char* model;
        const char* layout;
        PhysicalLayout expected;
    };
    // A jp layout gives jis even on pc105. The models pc104 and pc102 decide by themselves, so de
    // on pc104 is still ansi and us on pc102 is still iso. On pc105 the layout decides: us is
    // ansi, while de, gb and fr are iso.
    const Case cases[] = {
        {"pc105", "us", PhysicalLayout::ansi}, {"pc105", "de", PhysicalLayout::iso},
        {"pc105", "gb", PhysicalLayout::iso},  {"pc105", "fr", PhysicalLayout::iso},
        {"pc104", "de", PhysicalLayout::ansi}, {"pc102", "us", PhysicalLayout::iso},
        {"jp106", "jp", PhysicalLayout::jis},  {"pc105", "jp", PhysicalLayout::jis},
        {"", "", PhysicalLayout::ansi},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(KeyboardLayoutReader::physicalLayout(c.model, c.layout), c.expected)
            << c.model << " " << c.layout;
    }
}

TEST(KeyboardLayoutRules, ControlCharacters) {
    EXPECT_TRUE(KeyboardLayoutReader::containsControlCharacter("\r"));
    EXPECT_TRUE(KeyboardLayoutReader::containsControlCharacter("a\x1f"));
    EXPECT_FALSE(KeyboardLayoutReader::containsControlCharacter(" "));
    // Both bytes are above 0x7F and negative where char is signed, so a plain signed comparison
    // with 0x20 would take them for control characters.
    EXPECT_FALSE(KeyboardLayoutReader::containsControlCharacter("\xc2\xa7"));  // §
    EXPECT_FALSE(KeyboardLayoutReader::containsControlCharacter(""));
}

TEST(KeyboardLayoutRules, LanguageTables) {
    // The same entries in both of the system's forms.
    const auto fromJSON = LanguageCodes::fromJSON(
        R"({"639-3":[{"alpha_3":"spa","alpha_2":"es"},{"alpha_3":"swe","alpha_2":"sv"},{"alpha_3":"gsw"}]})");
    // The second entry breaks its line before the attributes, and the third has only part2_code,
    // which must not be taken for a two-letter code.
    const auto fromXML = LanguageCodes::fromXML(R"(<iso_639_3_entries>
        <iso_639_3_entry id="spa" part1_code="es" part2_code="spa" name="Spanish" />
        <iso_639_3_entry
            id="swe" part1_code="sv" name="Swedish" />
        <iso_639_3_entry id="gsw" part2_code="gsw" name="Swiss German" /></iso_639_3_entries>)");
    for (const auto* codes : {&fromJSON, &fromXML}) {
        EXPECT_EQ(codes->twoLetter("spa"), "es");
        // Lookup ignores case. Further down, pt_BR is in neither table, so pt comes from the tag
        // itself, and e1 is refused because it is not made of letters.
        EXPECT_EQ(codes->twoLetter("SWE"), "sv");
        EXPECT_EQ(codes->twoLetter("gsw"), std::nullopt);
        EXPECT_EQ(codes->twoLetter("pt_BR"), "pt");
        EXPECT_EQ(codes->twoLetter("e1"), std::nullopt);
    }
    // Valid JSON of the wrong shape and text that is not JSON both give an empty table instead of
    // an exception.
    EXPECT_TRUE(LanguageCodes::fromJSON("{\"639-3\": 5}").empty());
    EXPECT_TRUE(LanguageCodes::fromJSON("not json").empty());

    const auto system = LanguageCodes::loadSystem();
    // The skip leaves the test at this point, after the checks on built-in data have already run.
    if (system.empty()) GTEST_SKIP() << "no iso-codes tables on this machine";
    const std::pair<const char*, const char*> known[] = {{"eng", "en"}, {"spa", "es"}, {"swe", "sv"},
                                                         {"por", "pt"}, {"jpn", "ja"}, {"pol", "pl"},
                                                         {"ces", "cs"}, {"deu", "de"}};
    for (const auto& [three, two] : known) EXPECT_EQ(system.twoLetter(three), two) << three;
}

TEST_F(KeyboardLayoutReaderTest, OneSwitchReportsOnce) {
    std::vector<KeyboardLayoutInfo> reports;
    reader->onChange = [&](const KeyboardLayoutInfo& info) { reports.push_back(info); };
    source->layout =
        KeyboardLayoutSnapshot{"English (US)", std::vector<std::string>{"eng"}, "pc105", "us", nullptr};

    // One switch: a burst of notices, a single report once they settle.
    source->layout = germanSnapshot();
    for (int i = 0; i < 3; ++i) {
        source->notify();
        main.advance(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(reports.empty());
    main.advance(KeyboardLayoutReader::kChangeSettle);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].name, "German");

    // A key map notice that changes nothing reports nothing.
    source->notify();
    main.advance(std::chrono::seconds(1));
    EXPECT_EQ(reports.size(), 1u);

    // Away and back before the notices settle, or to another layout that reads the same: a switch
    // the phone hears of all the same.
    ++source->layout->switchCount;
    source->notify();
    main.advance(std::chrono::seconds(1));
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[1].name, "German");
    reports.pop_back();

    source->layout->name = "French";
    source->notify();
    main.advance(std::chrono::seconds(1));
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[1].name, "French");
}

TEST_F(KeyboardLayoutReaderTest, NoticesAfterTheReaderIsGoneDoNothing) {
    bool called = false;
    reader->onChange = [&](const KeyboardLayoutInfo&) { called = true; };
    // Leaves a settle wait pending while the reader is destroyed.
    source->notify();
    // The copy is needed because the reader's end clears the source's own callback. Calling it
    // later plays a notice that was already on its way, which must not touch the destroyed reader.
    auto notify = source->notify;
    reader.reset();
    EXPECT_FALSE(source->notify);  // the observation ends with the reader
    notify();
    // Runs past the settle time, so that work still queued from either notice would show itself.
    main.advance(std::chrono::seconds(1));
    EXPECT_FALSE(called);
}

}  // namespace
}  // namespace kestrune
