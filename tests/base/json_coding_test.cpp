#include <gtest/gtest.h>

#include <cmath>

#include "base/json_coding.hpp"

using namespace kestrune;
using namespace kestrune::json;

namespace {

// A record as the wire types write it: field order, optionals left out.
struct Sample {
    std::string name;
    std::uint16_t port = 0;
    std::optional<double> ratio;
    Bytes data;

    void encodeJSON(Document& out) const {
        out = ObjectWriter().add("name", name).add("port", port).add("ratio", ratio).add("data", data).take();
    }
    static Sample decodeJSON(const Value& v) {
        ObjectReader r(v);
        return Sample{r.required<std::string>("name"), r.required<std::uint16_t>("port"),
                      r.optional<double>("ratio"), r.required<Bytes>("data")};
    }
};

}  // namespace

TEST(JsonCoding, WritesFieldsInOrderAndLeavesOutAbsentOptionals) {
    EXPECT_EQ(*encode(Sample{"a", 51870, std::nullopt, bytesOf("hi")}),
              R"({"name":"a","port":51870,"data":"aGk="})");
    EXPECT_EQ(*encode(Sample{"a", 1, 0.5, {}}), R"({"name":"a","port":1,"ratio":0.5,"data":""})");
    EXPECT_FALSE(encode(Sample{"a", 1, std::nan(""), {}}));
    EXPECT_FALSE(encode(Sample{"a", 1, INFINITY, {}}));
    EXPECT_FALSE(encode(Sample{"\xff", 1, std::nullopt, {}}));  // not UTF-8
}

TEST(JsonCoding, ReadsByTheStrictRules) {
    struct Case {
        const char* text;
        bool ok;
    };
    const Case cases[] = {
        {R"({"name":"a","port":0,"data":""})", true},
        {R"({"name":"a","port":65535,"data":"","extra":{"x":[1]}})", true},
        {R"({"name":"a","port":1,"ratio":null,"data":""})", true},
        {R"({"name":"a","port":65536,"data":""})", false},
        {R"({"name":"a","port":-1,"data":""})", false},
        {R"({"name":"a","port":1.5,"data":""})", false},
        {R"({"name":"a","port":2.0,"data":""})", false},
        {R"({"name":"a","port":true,"data":""})", false},
        {R"({"name":"a","port":18446744073709551615,"data":""})", false},
        {R"({"name":"a","port":1,"ratio":1e400,"data":""})", false},
        {R"({"name":"a","port":1,"ratio":"0.5","data":""})", false},
        {R"({"name":null,"port":1,"data":""})", false},
        {R"({"port":1,"data":""})", false},
        {R"({"name":"a","port":1,"data":"Zg"})", false},
        {R"(["name"])", false},
        {R"({"name":"a","port":1,"data":""} x)", false},
        {"", false},
        {"{\"name\":\"\xff\",\"port\":1,\"data\":\"\"}", false},
    };
    for (const auto& c : cases) EXPECT_EQ(decode<Sample>(c.text).has_value(), c.ok) << c.text;
    auto s = decode<Sample>(R"({"name":"n","port":7,"ratio":0.25,"data":"aGk="})");
    ASSERT_TRUE(s);
    EXPECT_EQ(s->ratio, 0.25);
    EXPECT_EQ(textOf(s->data), "hi");
}

TEST(JsonCoding, FailuresNeverQuoteTheInput) {
    auto r = decode<Sample>(R"({"name":"hunter2" oops})");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().description.find("hunter2"), std::string::npos);
}

TEST(JsonCoding, DatesAreSecondsSince2001) {
    const auto t = WallClock::time_point(std::chrono::seconds(978'307'200 + 90));
    Document doc;
    Codec<WallClock::time_point>::encode(doc, t);
    EXPECT_EQ(doc.dump(), "90.0");
    EXPECT_EQ(Codec<WallClock::time_point>::decode(Value::parse("90.5")), t + std::chrono::milliseconds(500));
}
