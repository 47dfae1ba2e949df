/*
 * Tries the JSON layer on a small record that brings its own encodeJSON and decodeJSON, so the
 * generic encode and decode run over text, a 16-bit number, an optional and bytes. Other tests cap
 * the number of parsed values, keep input text out of error descriptions, and take dates through
 * text and back without losing a bit.
 */
#include <gtest/gtest.h>

#include <bit>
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

    // The add calls fix the order of the members in the text. A ratio without a value adds no
    // member, and decodeJSON reads the missing member back as an empty optional.
    void encodeJSON(Document& out) const {
        out = ObjectWriter().add("name", name).add("port", port).add("ratio", ratio).add("data", data).take();
    }
    static Sample decodeJSON(const Value& v) {
        ObjectReader r(v);
        // The braces fill the fields by position, so these reads have to keep the order in which
        // Sample declares its fields.
        return Sample{r.required<std::string>("name"), r.required<std::uint16_t>("port"),
                      r.optional<double>("ratio"), r.required<Bytes>("data")};
    }
};

}  // namespace

TEST(JsonCoding, WritesFieldsInOrderAndLeavesOutAbsentOptionals) {
    EXPECT_EQ(*encode(Sample{"a", 51870, std::nullopt, bytesOf("hi")}),
              R"({"name":"a","port":51870,"data":"aGk="})");
    EXPECT_EQ(*encode(Sample{"a", 1, 0.5, {}}), R"({"name":"a","port":1,"ratio":0.5,"data":""})");
    // JSON has no notation for NaN or infinity, so the whole record fails to encode instead of
    // losing the field.
    EXPECT_FALSE(encode(Sample{"a", 1, std::nan(""), {}}));
    EXPECT_FALSE(encode(Sample{"a", 1, INFINITY, {}}));
    EXPECT_FALSE(encode(Sample{"\xff", 1, std::nullopt, {}}));  // not UTF-8
}

TEST(JsonCoding, ReadsByTheStrictRules) {
    struct Case {
        const char* text;
        bool ok;
    };
    // The port rows walk the edges of 16 bits: 65535 passes, 65536 and -1 fail, and 2.0 fails
    // although its value is whole. An unknown member is ignored. A null ratio reads as absent,
    // while a null name is an error because that field is required.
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

TEST(JsonCoding, ParseStopsAtTheValueLimit) {
    // Every value counts: elements, members, containers and the root.
    struct Case {
        const char* text;
        bool parses;
    };
    // With a limit of four, [1,2,3] just fits as three elements plus the array, and [1,2,3,4]
    // makes five. Member names do not count: {"a":[1,2]} is the object, the array and two numbers,
    // so four.
    const Case cases[] = {{"[1,2,3]", true},          {"[1,2,3,4]", false},
                          {R"({"a":[1,2]})", true},   {R"({"a":{},"b":{},"c":[],"d":1})", false},
                          {R"("long string")", true}, {"[[[]]]", true}};
    for (const auto& c : cases) {
        auto parsed = parse(c.text, ParseLimits{4});
        EXPECT_EQ(parsed.has_value(), c.parses) << c.text;
        if (!parsed && c.parses) ADD_FAILURE() << parsed.error().description;
    }
    // The description tells a text that is too large from one that is broken, even under the same
    // limit.
    EXPECT_EQ(parse("[1,2,3,4]", ParseLimits{4}).error().description, "too many values");
    EXPECT_EQ(parse("[1,", ParseLimits{4}).error().description, "not valid JSON");
}

TEST(JsonCoding, FailuresNeverQuoteTheInput) {
    // The syntax error comes right after the name, so the parser has already read the text that
    // must not show up in the description.
    auto r = decode<Sample>(R"({"name":"hunter2" oops})");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().description.find("hunter2"), std::string::npos);
}

TEST(JsonCoding, DatesAreSecondsSince2001) {
    Document doc;
    // 978307200 is the Unix time at the start of 2001 in UTC, so a date 90 seconds later is
    // written as 90.0.
    Codec<Date>::encode(doc, Date::fromUnixSeconds(978'307'200 + 90));
    EXPECT_EQ(doc.dump(), "90.0");
    EXPECT_EQ(Codec<Date>::decode(Value::parse("90.5")), Date{90.5});
}

TEST(JsonCoding, DatesReadBackBitForBit) {
    // Decode then encode is the identity for every finite value, also where a nanosecond count
    // of the Unix time would round (above 2^53 ns) or overflow.
    const double cases[] = {788918400.25,
                            0.0,
                            -0.0,
                            1e-300,
                            -978307200.125,
                            4.9e-324,
                            1.0e15 + 0.5,
                            1.7976931348623157e308,
                            -1.7976931348623157e308,
                            std::nextafter(788918400.25, 1e10)};
    for (const double seconds : cases) {
        Document doc;
        // The plain double codec supplies the reference text, which the date codec has to read and
        // then reproduce character for character.
        Codec<double>::encode(doc, seconds);
        const std::string text = doc.dump();
        const Date date = Codec<Date>::decode(Value::parse(text));
        // Comparing bits instead of values also catches a lost sign on -0.0, which == treats as
        // equal to 0.0.
        EXPECT_EQ(std::bit_cast<std::uint64_t>(date.secondsSinceReferenceDate),
                  std::bit_cast<std::uint64_t>(seconds))
            << text;
        Document again;
        Codec<Date>::encode(again, date);
        EXPECT_EQ(again.dump(), text);
    }
    Document nan;
    // The codec itself throws, whereas encode above reports a value it cannot write through an
    // empty result.
    EXPECT_THROW(Codec<Date>::encode(nan, Date{std::nan("")}), CodingError);
}
