// The test phone's JSON against the host's: two coders written apart must agree on every case, and
// the phone must refuse what breaks the wire forms.
#include "phone_json.hpp"

#include <gtest/gtest.h>

#include "protocol/control_message.hpp"
#include "protocol/sample_messages.hpp"

namespace kestrune::testphone {
namespace {

TEST(PhoneJson, ReadsAndWritesEveryHostCaseAsTheHostDoes) {
    for (const auto& message : sampleMessages()) {
        SCOPED_TRACE(std::string(message.caseName()));
        const Bytes host = *message.encode();
        auto phone = readPhoneMessage(host);
        ASSERT_TRUE(phone) << phone.error();
        EXPECT_EQ(phone->caseName, message.caseName());
        EXPECT_EQ(phone->isSentByPhone(), message.isSentByPhone());
        auto written = writePhoneMessage(*phone);
        ASSERT_TRUE(written) << written.error();
        EXPECT_EQ(textOf(*written), textOf(host));
        // And the host reads the phone's text back to the same text.
        auto back = ControlMessage::decode(*written);
        ASSERT_TRUE(back) << back.error().description;
        EXPECT_EQ(textOf(*back->encode()), textOf(host));
    }
}

TEST(PhoneJson, KeepsOnlyWhatTheFormsName) {
    struct Case {
        const char* in;
        const char* out;  // nullptr: refused
    };
    const Case cases[] = {
        {R"({"requestStatus":{"ignored":1}})", R"({"requestStatus":{}})"},
        {R"({"foo":1,"setVolume":{"_0":1}})", R"({"setVolume":{"_0":1.0}})"},
        {R"({"hello":{"_0":{"deviceName":"P","protocolVersion":2,"isQuickAction":null}}})",
         R"({"hello":{"_0":{"deviceName":"P","protocolVersion":2}}})"},
        {R"({"keyCombo":{"_0":{"modifiers":9,"code":8}}})",
         R"({"keyCombo":{"_0":{"code":8,"modifiers":9}}})"},
        {R"({"system":{"_0":{"lockScreen":{}}}})", R"({"system":{"_0":{"lockScreen":{}}}})"},
        {R"({"setVolume":{"_0":"loud"}})", nullptr},
        {R"({"key":{"_0":{"code":70000,"isDown":true}}})", nullptr},
        {R"({"key":{"_0":{"code":1.5,"isDown":true}}})", nullptr},
        {R"({"keyCombo":{"_0":{"code":8,"modifiers":256}}})", nullptr},
        {R"({"pairingNonce":{"_0":"AAA"}})", nullptr},
        {R"({"key":{"_0":{"code":-1,"isDown":true}}})", nullptr},
        {R"({"pairingNonce":{"_0":"AA=="}})", R"({"pairingNonce":{"_0":"AA=="}})"},
        {R"({"pairingNonce":{"_0":"AB=="}})", nullptr},
        {R"({"click":{"_0":"middle"}})", nullptr},
        {R"({"hello":{"_0":{"deviceName":"P"}}})", nullptr},
        {R"({"system":{"_0":{"media":{"_0":"mute"},"lockScreen":{}}}})", nullptr},
        {R"({"hello":{},"key":{}})", nullptr},
        {R"({"Hello":{}})", nullptr},
        {R"({"requestKeyframe":[]})", nullptr},
        {"", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        auto message = readPhoneMessage(std::string_view(c.in));
        ASSERT_EQ(message.has_value(), c.out != nullptr);
        if (message) {
            EXPECT_EQ(textOf(*writePhoneMessage(*message)), c.out);
        }
    }
}

TEST(PhoneJson, HidesTheUnlockPassword) {
    auto unlock = readPhoneMessage(std::string_view(R"({"unlock":{"password":"hunter2"}})"));
    ASSERT_TRUE(unlock);
    EXPECT_EQ(describePhoneMessage(*unlock, false), R"({"unlock":{"password":"<hidden>"}})");
    EXPECT_EQ(describePhoneMessage(*unlock, true), R"({"unlock":{"password":"hunter2"}})");
}

}  // namespace
}  // namespace kestrune::testphone
