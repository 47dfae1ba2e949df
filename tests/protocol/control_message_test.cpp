/*
 * Checks the JSON form of control messages in both directions. Tables of texts and messages pin
 * what is accepted, what is refused and the exact output, going through two small helpers that
 * turn text into a message and back. The later tests take the shared sample list through encode
 * and decode, and rely on that list having one message per case, in the order of the message
 * type's own cases. A case added or moved there therefore affects the counts and positions used
 * here.
 */
#include "protocol/control_message.hpp"

#include "protocol/sample_messages.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <set>
#include <string>

namespace kestrune {
namespace {

// The bytes are viewed and not copied, so the text must stay alive until decode returns.
Expected<ControlMessage, json::Failure> decodeText(std::string_view text) {
    return ControlMessage::decode(ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

// A refused encode becomes a marker that is not JSON, so the tables can expect a failure in the
// same column as a text.
std::string encodeText(const ControlMessage& message) {
    auto bytes = message.encode();
    return bytes ? std::string(textOf(*bytes)) : "<no output>";
}

// Expected both when no known case name is present and when there are two. Unknown names are not
// counted, so {"foo":1,"setVolume":...} has one case, while {"Hello":...} has none.
constexpr std::string_view kCountFailure = "Invalid number of keys found, expected one.";

// One row of the decoding table. The case name also selects the path: with nullptr the text must
// be refused and only the failure text is looked at, otherwise the name must match and the check,
// if there is one, runs on the message.
struct DecodeCase {
    const char* name;
    std::string text;
    const char* caseName;           // nullptr: must fail
    std::string_view failure = {};  // when set, the exact failure description
    std::function<void(const ControlMessage&)> check = {};
};

// Many rows come in pairs around a limit: key code 65535 is accepted and 70000 refused, modifiers
// 255 are kept and 256 refused. Number form matters as well: 2.0 is refused where an integer is
// wanted, while a plain 1 is accepted for a volume.
std::vector<DecodeCase> decodeCases() {
    return {
        {"empty case object", R"({"requestKeyframe":{}})", "requestKeyframe"},
        {"members in an empty case are ignored", R"({"requestKeyframe":{"x":1}})", "requestKeyframe"},
        {"null case value", R"({"requestKeyframe":null})", nullptr},
        {"true case value", R"({"requestKeyframe":true})", nullptr},
        {"array case value", R"({"requestKeyframe":[]})", nullptr},
        {"empty object", "{}", nullptr, kCountFailure},
        {"two cases",
         R"({"hello":{"_0":{"deviceName":"a","protocolVersion":2}},"key":{"_0":{"code":1,"isDown":true}}})",
         nullptr, kCountFailure},
        {"unknown member beside a case",
         R"({"foo":1,"setVolume":{"_0":0.5}})",
         "setVolume",
         {},
         [](const ControlMessage& m) { EXPECT_EQ(m.get<control::SetVolume>()->value, 0.5); }},
        {"case names are exact", R"({"Hello":{"_0":{"deviceName":"a","protocolVersion":2}}})", nullptr,
         kCountFailure},
        {"hello without isQuickAction",
         R"({"hello":{"_0":{"deviceName":"Pixel","protocolVersion":2}}})",
         "hello",
         {},
         [](const ControlMessage& m) { EXPECT_FALSE(m.get<control::Hello>()->value.isQuickAction); }},
        {"hello with null isQuickAction",
         R"({"hello":{"_0":{"deviceName":"Pixel","protocolVersion":2,"isQuickAction":null}}})",
         "hello",
         {},
         [](const ControlMessage& m) { EXPECT_FALSE(m.get<control::Hello>()->value.isQuickAction); }},
        {"hello without protocolVersion", R"({"hello":{"_0":{"deviceName":"Pixel"}}})", nullptr},
        {"hello with protocolVersion 2^64-1",
         R"({"hello":{"_0":{"deviceName":"a","protocolVersion":18446744073709551615}}})", nullptr},
        {"hello with protocolVersion true", R"({"hello":{"_0":{"deviceName":"a","protocolVersion":true}}})",
         nullptr},
        {"hello with a negative protocolVersion",
         R"({"hello":{"_0":{"deviceName":"a","protocolVersion":-3}}})",
         "hello",
         {},
         [](const ControlMessage& m) { EXPECT_EQ(m.get<control::Hello>()->value.protocolVersion, -3); }},
        {"key code 70000", R"({"key":{"_0":{"code":70000,"isDown":true}}})", nullptr},
        {"key code 1.5", R"({"key":{"_0":{"code":1.5,"isDown":true}}})", nullptr},
        {"key code 2.0 is not an integer", R"({"key":{"_0":{"code":2.0,"isDown":true}}})", nullptr},
        {"key code 65535", R"({"key":{"_0":{"code":65535,"isDown":false}}})", "key"},
        {"modifiers 9 are shift and command",
         R"({"keyCombo":{"_0":{"code":12,"modifiers":9}}})",
         "keyCombo",
         {},
         [](const ControlMessage& m) {
             // 9 is 8 + 1, so two bits are set. They must be shift and command, and the other two
             // named modifiers must read as absent.
             const auto mods = m.get<control::KeyCombo>()->value.modifiers;
             EXPECT_TRUE(mods.contains(ModifierSet::shift | ModifierSet::command));
             EXPECT_FALSE(mods.contains(ModifierSet::control));
             EXPECT_FALSE(mods.contains(ModifierSet::option));
         }},
        {"modifiers 255 are kept",
         R"({"keyCombo":{"_0":{"code":1,"modifiers":255}}})",
         "keyCombo",
         {},
         [](const ControlMessage& m) {
             // The raw byte is compared, so bits that have no named modifier must survive decoding
             // too.
             EXPECT_EQ(m.get<control::KeyCombo>()->value.modifiers.rawValue, 255);
         }},
        {"modifiers 256", R"({"keyCombo":{"_0":{"code":1,"modifiers":256}}})", nullptr},
        {"modifiers -1", R"({"keyCombo":{"_0":{"code":1,"modifiers":-1}}})", nullptr},
        {"pairingNonce not Base64", R"({"pairingNonce":{"_0":"not base64!"}})", nullptr},
        {"pairingNonce of 16 bytes",
         R"({"pairingNonce":{"_0":"AAECAwQFBgcICQoLDA0ODw=="}})",
         "pairingNonce",
         {},
         [](const ControlMessage& m) { EXPECT_EQ(m.get<control::PairingNonce>()->value.size(), 16u); }},
        {"zero-length payload", "", nullptr},
        {"not an object", "[1]", nullptr},
        {"trailing text", R"({"requestStatus":{}} x)", nullptr},
        {"number too large for a double", R"({"setVolume":{"_0":1e400}})", nullptr},
        {"setVolume with a string", R"({"setVolume":{"_0":"0.5"}})", nullptr},
        {"setVolume integer is a number", R"({"setVolume":{"_0":1}})", "setVolume"},
        {"duplicate member keeps the last",
         R"({"setVolume":{"_0":0.1},"setVolume":{"_0":0.7}})",
         "setVolume",
         {},
         [](const ControlMessage& m) { EXPECT_EQ(m.get<control::SetVolume>()->value, 0.7); }},
        {"system media key",
         R"({"system":{"_0":{"media":{"_0":"playPause"}}}})",
         "system",
         {},
         [](const ControlMessage& m) {
             // Compares the whole action, so the key is checked along with the kind.
             EXPECT_EQ(m.get<control::System>()->value, SystemAction::media(MediaKey::playPause));
         }},
        {"system lock screen",
         R"({"system":{"_0":{"lockScreen":{}}}})",
         "system",
         {},
         [](const ControlMessage& m) {
             EXPECT_EQ(m.get<control::System>()->value.kind, SystemActionKind::lockScreen);
         }},
        {"system with two actions", R"({"system":{"_0":{"media":{"_0":"mute"},"lockScreen":{}}}})", nullptr,
         kCountFailure},
        {"system with no action", R"({"system":{"_0":{"reboot":{}}}})", nullptr, kCountFailure},
        {"unknown media key", R"({"system":{"_0":{"media":{"_0":"eject"}}}})", nullptr},
        {"the host's own overview key", R"({"system":{"_0":{"media":{"_0":"overview"}}}})", nullptr},
        {"unknown enumeration string", R"({"click":{"_0":"middle"}})", nullptr},
        {"mouseButton without isDown", R"({"mouseButton":{"_0":"left"}})", nullptr},
        {"unlock",
         R"({"unlock":{"password":"hunter2"}})",
         "unlock",
         {},
         [](const ControlMessage& m) { EXPECT_EQ(m.get<control::Unlock>()->password.view(), "hunter2"); }},
        {"unlock without password", R"({"unlock":{}})", nullptr},
        {"requestAppIcons with a number", R"({"requestAppIcons":{"_0":["a",1]}})", nullptr},
        {"stream with optional members",
         R"({"stream":{"_0":{"isEnabled":true,"maxPixelWidth":1920,)"
         R"("maxPixelHeight":1080,"framesPerSecond":60,"isRemote":false,"viewAspect":0.5}}})",
         "stream",
         {},
         [](const ControlMessage& m) {
             // viewAspect is in the text and windowMode is not, so this covers an optional member
             // both present and left out.
             const auto& r = m.get<control::Stream>()->value;
             EXPECT_EQ(r.viewAspect, 0.5);
             EXPECT_FALSE(r.windowMode);
         }},
        {"host-to-phone cases decode too", R"({"replaced":{"by":"Other phone"}})", "replaced"},
        {"invalid UTF-8", std::string("{\"clipboard\":{\"_0\":\"\xff\"}}"), nullptr},
    };
}

TEST(ControlMessage, Decoding) {
    for (const auto& c : decodeCases()) {
        SCOPED_TRACE(c.name);
        auto decoded = decodeText(c.text);
        if (!c.caseName) {
            // An ASSERT returns from the whole test, so rows after a wrong result do not run. It
            // also keeps error() from being called on a result that holds a message.
            ASSERT_FALSE(decoded);
            // An empty failure means that any description will do, since only the rows about the
            // number of cases pin the wording.
            if (!c.failure.empty()) {
                EXPECT_EQ(decoded.error().description, c.failure);
            }
            // There is no message to look at after a refusal, so the checks below must be skipped.
            continue;
        }
        ASSERT_TRUE(decoded) << decoded.error().description;
        EXPECT_EQ(decoded->caseName(), c.caseName);
        if (c.check) c.check(*decoded);
    }
}

// An unlock message holds a password, and a description that quoted its input would carry it
// along. The three texts fail in different ways, each with the password already in the input: a
// syntax error after it, a number out of range beside it, and an array where a string is wanted.
TEST(ControlMessage, FailuresNeverQuoteInput) {
    for (const char* text :
         {R"({"unlock":{"password":"hunter2" oops}})", R"({"unlock":{"password":"hunter2","x":1e999}})",
          R"({"unlock":{"password":["hunter2"]}})"}) {
        auto decoded = decodeText(text);
        ASSERT_FALSE(decoded) << text;
        EXPECT_EQ(decoded.error().description.find("hunter2"), std::string::npos);
    }
}

// Pins the exact text, so member order and spacing count as well. An absent optional is left out
// and not written as null, as with the app that has no icon. A value that JSON cannot express,
// such as NaN, infinity or invalid UTF-8, makes the whole message fail, not just its member.
TEST(ControlMessage, Encoding) {
    const double nan = std::nan("");
    struct Case {
        const char* name;
        // Filled while the table is being built, so all the encoding is done before the loop
        // starts comparing.
        std::string got;
        const char* expected;
    };
    // Bytes travel as Base64. The pairing commit 1, 2, 3 is 24 bits, which split into the sixes 0,
    // 16, 8 and 3, giving AQID.
    const Case cases[] = {
        {"setVolume", encodeText(control::SetVolume{0.5}), R"({"setVolume":{"_0":0.5}})"},
        {"requestStatus", encodeText(control::RequestStatus{}), R"({"requestStatus":{}})"},
        {"right button held", encodeText(control::MouseButton{MouseButton::right, true}),
         R"({"mouseButton":{"_0":"right","isDown":true}})"},
        {"media key", encodeText(control::System{SystemAction::media(MediaKey::mute)}),
         R"({"system":{"_0":{"media":{"_0":"mute"}}}})"},
        {"lock screen", encodeText(control::System{{SystemActionKind::lockScreen, std::nullopt}}),
         R"({"system":{"_0":{"lockScreen":{}}}})"},
        {"modifiers as a number",
         encodeText(control::KeyCombo{{12, {ModifierSet::shift | ModifierSet::command}}}),
         R"({"keyCombo":{"_0":{"code":12,"modifiers":9}}})"},
        {"active app without icon",
         encodeText(control::ActiveApp{{"org.gnome.Nautilus", "Files", std::nullopt}}),
         R"({"activeApp":{"_0":{"bundleID":"org.gnome.Nautilus","name":"Files"}}})"},
        {"host state", encodeText(control::HostState{{0.25, false, true, true, false}}),
         R"({"hostState":{"_0":{"volume":0.25,"isMuted":false,"capsLock":true,"isLocked":true,"canUnlock":false}}})"},
        {"labelled values side by side", encodeText(control::AppAction{"com.a", AppAction::newWindow}),
         R"({"appAction":{"bundleID":"com.a","action":"newWindow"}})"},
        {"pairing commit", encodeText(control::PairingCommit{{1, 2, 3}}),
         R"({"pairingCommit":{"_0":"AQID"}})"},
        {"NaN volume in host state", encodeText(control::HostState{{nan, false, false, true, true}}),
         "<no output>"},
        {"infinite pointer position", encodeText(control::PointerPosition{INFINITY, 0}), "<no output>"},
        {"NaN in a status", encodeText(control::Status{{std::nullopt, false, nan, 0, {}, {}, {}}}),
         "<no output>"},
        {"invalid UTF-8", encodeText(control::MacClipboard{"\xff"}), "<no output>"},
        {"media action without a key", encodeText(control::System{{SystemActionKind::media, std::nullopt}}),
         "<no output>"},
    };
    // EXPECT lets the remaining rows run after a mismatch, and the name tells which row it was.
    for (const auto& c : cases) EXPECT_EQ(c.got, c.expected) << c.name;
}

TEST(ControlMessage, EveryCaseRoundTrips) {
    const auto all = sampleMessages();
    // Together with the set of indices checked at the end, this proves one sample per case: with
    // as many samples as cases, a repeated case would leave the set too small.
    ASSERT_EQ(all.size(), ControlMessage::kCaseCount);
    std::set<std::size_t> indices;
    for (std::size_t i = 0; i < all.size(); ++i) {
        const auto& message = all[i];
        SCOPED_TRACE(std::string(message.caseName()));
        indices.insert(message.value.index());
        // Holds only while the samples keep the order of the cases, with those the phone sends
        // before those the host sends.
        EXPECT_EQ(message.isSentByPhone(), i < ControlMessage::kPhoneCaseCount);
        auto bytes = message.encode();
        ASSERT_TRUE(bytes) << bytes.error().description;
        auto decoded = ControlMessage::decode(*bytes);
        ASSERT_TRUE(decoded) << decoded.error().description;
        EXPECT_EQ(decoded->value.index(), message.value.index());
        // Compares text, so it works for every case without needing equality on the values. A
        // member lost in decoding shows up if the encoder wrote it.
        EXPECT_EQ(encodeText(*decoded), std::string(textOf(*bytes)));
    }
    EXPECT_EQ(indices.size(), ControlMessage::kCaseCount);
}

// Compares decoded values directly for three of the larger messages. The numbers are positions in
// the sample list, so a case inserted before one of them shifts it and the number must follow.
TEST(ControlMessage, RoundTripKeepsValues) {
    const auto all = sampleMessages();
    auto welcome = ControlMessage::decode(*all[23].encode());
    ASSERT_TRUE(welcome);
    EXPECT_EQ(welcome->get<control::Welcome>()->value, all[23].get<control::Welcome>()->value);
    auto layout = ControlMessage::decode(*all[27].encode());
    ASSERT_TRUE(layout);
    EXPECT_EQ(layout->get<control::KeyboardLayout>()->value, all[27].get<control::KeyboardLayout>()->value);
    auto apps = ControlMessage::decode(*all[34].encode());
    ASSERT_TRUE(apps);
    EXPECT_EQ(apps->get<control::AppList>()->value, all[34].get<control::AppList>()->value);
}

TEST(ControlMessage, StatusDateReadsBackBitForBit) {
    // 0.25 and 0.5 are exact in binary, and so is 788918400.25, so comparing with EXPECT_EQ is
    // sound here.
    const std::string text =
        R"({"status":{"_0":{"isCharging":false,"cpu":0.25,"memory":0.5,"date":788918400.25}}})";
    auto status = decodeText(text);
    ASSERT_TRUE(status);
    EXPECT_EQ(status->get<control::Status>()->value.date.secondsSinceReferenceDate, 788918400.25);
    // The text must also come back unchanged, so the date may be neither rounded nor written with
    // an exponent.
    EXPECT_EQ(encodeText(*status), text);
}

TEST(ControlMessage, CaseNamesInOrder) {
    const auto names = ControlMessage::caseNames();
    // Must stop the test on a mismatch, because the fixed positions below would otherwise read
    // past the end of a shorter list.
    ASSERT_EQ(names.size(), 36u);
    EXPECT_EQ(names.front(), "hello");
    EXPECT_EQ(names[22], "keysHeld");
    // Positions 22 and 23 are the border: keysHeld is the last name from the phone's side and
    // welcome the first from the host's.
    EXPECT_EQ(names[23], "welcome");
    EXPECT_EQ(names.back(), "appIcons");
    // A set drops duplicates, so equal sizes mean that no two cases share a name.
    EXPECT_EQ(std::set<std::string_view>(names.begin(), names.end()).size(), names.size());
}

}  // namespace
}  // namespace kestrune
