#include "session/device_name.hpp"

#include <gtest/gtest.h>

namespace kestrune {
namespace {

std::string repeat(std::string_view s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

TEST(DeviceName, HostileNamesComeOutCleaned) {
    struct Case {
        const char* name;
        std::string input;
        std::string expected;
    };
    const Case cases[] = {
        {"plain", "Ada's iPhone", "Ada's iPhone"},
        {"a thousand characters", std::string(1000, 'a'), std::string(60, 'a')},
        {"newlines and tabs", "Ada\r\n's\tphone\n", "Ada'sphone"},
        {"line separators and NEL", "a\u2028b\u2029c\u0085d", "abcd"},
        {"right-to-left override", "phone\u202Eenohp", "phoneenohp"},
        {"isolates and embeddings", "\u2066a\u2069\u202Ab\u202C", "ab"},
        {"DEL and C0", "a\x7f\x01\x1b[31mb", "a[31mb"},
        {"invalid UTF-8 becomes the replacement character",
         "ab\xff\xfe"
         "c",
         "ab\uFFFD\uFFFDc"},
        {"a cut never splits a character", repeat("e\u0301", 70), repeat("e\u0301", 60)},
        {"emoji ZWJ sequences count once", repeat("\U0001F469\u200D\U0001F4BB", 61),
         repeat("\U0001F469\u200D\U0001F4BB", 60)},
        {"59 letters then a flag", std::string(59, 'x') + "\U0001F1E9\U0001F1EA" + "y",
         std::string(59, 'x') + "\U0001F1E9\U0001F1EA"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(cleanDeviceName(c.input), c.expected);
    }
}

}  // namespace
}  // namespace kestrune
