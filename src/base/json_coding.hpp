#pragma once
// The one JSON coding layer. Every document the program writes or reads goes through it:
// - member names are the field names, written in field order; absent optionals are left out;
// - reading: a missing member or null is absent; unknown members are ignored; a wrong JSON type,
//   a number outside its field's range, an unknown enumeration string or bad Base64 fails;
// - bytes are strict Base64; dates are seconds since 2001-01-01 00:00:00 UTC;
// - a non-finite double fails the whole encode; output is compact UTF-8.
// Failures carry a short description of our own, never the JSON library's text (it quotes input).
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdint>
#include <limits>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/base64.hpp"
#include "base/bytes.hpp"
#include "base/date.hpp"
#include "base/expected.hpp"

namespace kestrune::json {

using Value = nlohmann::json;             // what readers see
using Document = nlohmann::ordered_json;  // what writers build (keeps member order)

struct Failure {
    std::string description;
};

// Thrown inside the coding layer only; the document functions below turn it into a Failure.
struct CodingError {
    std::string description;
};

// Codec<T>: static void encode(Document& out, const T& v); static T decode(const Value& v).
// Records specialise it (or give T static members encodeJSON/decodeJSON, used by the default).
template <class T>
struct Codec {
    static void encode(Document& out, const T& v) { v.encodeJSON(out); }
    static T decode(const Value& v) { return T::decodeJSON(v); }
};

[[noreturn]] inline void fail(std::string description) {
    throw CodingError{std::move(description)};
}

template <>
struct Codec<bool> {
    static void encode(Document& out, bool v) { out = v; }
    static bool decode(const Value& v) {
        if (!v.is_boolean()) fail("expected a Boolean");
        return v.get<bool>();
    }
};

template <>
struct Codec<std::string> {
    static void encode(Document& out, const std::string& v) { out = v; }
    static std::string decode(const Value& v) {
        if (!v.is_string()) fail("expected a string");
        return v.get<std::string>();
    }
};

// Integers accept only JSON integers (2.0 is refused) inside the type's range.
template <class T>
requires(std::is_integral_v<T> && !std::is_same_v<T, bool>) struct Codec<T> {
    static void encode(Document& out, T v) { out = v; }
    static T decode(const Value& v) {
        if (v.is_number_unsigned()) {
            const auto u = v.get<std::uint64_t>();
            if (u > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) fail("integer out of range");
            return static_cast<T>(u);
        }
        if (v.is_number_integer()) {
            const auto i = v.get<std::int64_t>();
            if constexpr (std::is_unsigned_v<T>) {
                if (i < 0) fail("integer out of range");
                if (static_cast<std::uint64_t>(i) > std::numeric_limits<T>::max())
                    fail("integer out of range");
            } else {
                if (i < std::numeric_limits<T>::min() || i > std::numeric_limits<T>::max())
                    fail("integer out of range");
            }
            return static_cast<T>(i);
        }
        fail("expected an integer");
    }
};

template <>
struct Codec<double> {
    static void encode(Document& out, double v) {
        if (!std::isfinite(v)) fail("a number is not finite");
        out = v;
    }
    static double decode(const Value& v) {
        if (!v.is_number()) fail("expected a number");
        return v.get<double>();
    }
};

template <>
struct Codec<Bytes> {
    static void encode(Document& out, const Bytes& v) { out = base64Encode(v); }
    static Bytes decode(const Value& v) {
        if (!v.is_string()) fail("expected a Base64 string");
        auto bytes = base64Decode(v.get_ref<const std::string&>());
        if (!bytes) fail("invalid Base64");
        return std::move(*bytes);
    }
};

// Written as the double it holds, so decode then encode gives back the same number.
template <>
struct Codec<Date> {
    static void encode(Document& out, Date d) { Codec<double>::encode(out, d.secondsSinceReferenceDate); }
    static Date decode(const Value& v) { return Date{Codec<double>::decode(v)}; }
};

template <class T>
struct Codec<std::vector<T>> {
    static void encode(Document& out, const std::vector<T>& v) {
        out = Document::array();
        for (const auto& item : v) {
            Document element;
            Codec<T>::encode(element, item);
            out.push_back(std::move(element));
        }
    }
    static std::vector<T> decode(const Value& v) {
        if (!v.is_array()) fail("expected an array");
        // Grown as elements are read, never reserved from the peer's count: an element in the tree may be
        // far smaller than the record it becomes.
        std::vector<T> result;
        for (const auto& element : v) result.push_back(Codec<T>::decode(element));
        return result;
    }
};

// String enumerations: give a table of {value, raw string} pairs.
template <class E>
struct EnumName {
    E value;
    std::string_view raw;
};

template <class E, std::size_t N>
std::string_view rawValue(const EnumName<E> (&table)[N], E value) {
    for (const auto& entry : table)
        if (entry.value == value) return entry.raw;
    return {};
}

template <class E, std::size_t N>
std::optional<E> fromRawValue(const EnumName<E> (&table)[N], std::string_view raw) {
    for (const auto& entry : table)
        if (entry.raw == raw) return entry.value;
    return std::nullopt;
}

template <class E, std::size_t N>
void encodeEnum(Document& out, const EnumName<E> (&table)[N], E value) {
    out = std::string(rawValue(table, value));
}

template <class E, std::size_t N>
E decodeEnum(const Value& v, const EnumName<E> (&table)[N]) {
    if (!v.is_string()) fail("expected an enumeration string");
    auto e = fromRawValue(table, v.get_ref<const std::string&>());
    if (!e) fail("unknown enumeration value");
    return *e;
}

// Reads members of one object.
class ObjectReader {
  public:
    explicit ObjectReader(const Value& v) : v_(v) {
        if (!v.is_object()) fail("expected an object");
    }
    // The member, or nullptr when it is missing or null.
    const Value* member(std::string_view key) const {
        auto it = v_.find(key);
        if (it == v_.end() || it->is_null()) return nullptr;
        return &*it;
    }
    template <class T>
    T required(std::string_view key) const {
        const Value* m = member(key);
        if (!m) fail("missing member");
        return Codec<T>::decode(*m);
    }
    template <class T>
    std::optional<T> optional(std::string_view key) const {
        const Value* m = member(key);
        if (!m) return std::nullopt;
        return Codec<T>::decode(*m);
    }
    const Value& value() const { return v_; }

  private:
    const Value& v_;
};

// Builds one object, members in the order they are added.
class ObjectWriter {
  public:
    ObjectWriter() : out_(Document::object()) {}
    template <class T>
    ObjectWriter& add(std::string_view key, const T& v) {
        Document element;
        Codec<T>::encode(element, v);
        out_[std::string(key)] = std::move(element);
        return *this;
    }
    template <class T>
    ObjectWriter& add(std::string_view key, const std::optional<T>& v) {
        if (v) add(key, *v);
        return *this;
    }
    ObjectWriter& addDocument(std::string_view key, Document v) {
        out_[std::string(key)] = std::move(v);
        return *this;
    }
    Document take() { return std::move(out_); }

  private:
    Document out_;
};

// What one document may hold. Each JSON value costs the tree 16 bytes and more (an object member
// about a hundred) for as little as two bytes of text, so the count bounds the tree whatever the text
// size. The largest legitimate documents (an app list of thousands of apps) hold tens of thousands.
struct ParseLimits {
    std::size_t maxValues = 262'144;
};

// Parses a whole document (UTF-8, nothing after it). Fails without quoting the input, and also when
// the document holds more values than the limits allow or memory runs out; never throws.
Expected<Value, Failure> parse(std::string_view text, const ParseLimits& limits = {});
// Writes a document compactly; fails on text that is not valid UTF-8.
Expected<std::string, Failure> serialize(const Document& document);

// Whole-document helpers over Codec<T>.
template <class T>
Expected<std::string, Failure> encode(const T& value) {
    Document doc;
    try {
        Codec<T>::encode(doc, value);
    } catch (const CodingError& e) {
        return unexpected(Failure{e.description});
    }
    return serialize(doc);
}

template <class T>
Expected<T, Failure> decode(std::string_view text) {
    auto parsed = parse(text);
    if (!parsed) return unexpected(parsed.error());
    try {
        return Codec<T>::decode(*parsed);
    } catch (const CodingError& e) {
        return unexpected(Failure{e.description});
    } catch (const nlohmann::json::exception&) {
        return unexpected(Failure{"malformed document"});
    } catch (const std::bad_alloc&) {
        return unexpected(Failure{"out of memory"});
    } catch (...) {
        return unexpected(Failure{"malformed document"});
    }
}

}  // namespace kestrune::json
