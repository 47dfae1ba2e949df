#pragma once
// Field lists for the protocol's records and string enumerations, so that each record is coded by
// the rules of base/json_coding.hpp without a hand-written reader per record:
//   template <> struct RecordFields<HostAddress> {
//       static constexpr auto fields = std::tuple{field("host", &HostAddress::host), ...};
//   };
//   template <> struct EnumNames<AppAction> {
//       static constexpr json::EnumName<AppAction> names[] = {{AppAction::open, "open"}, ...};
//   };
// std::optional members are optional in JSON; every other member is required.
#include <cstddef>
#include <functional>
#include <optional>
#include <string_view>
#include <tuple>
#include <type_traits>

#include "base/json_coding.hpp"

namespace kestrune {

template <class T, class M>
struct Field {
    std::string_view name;
    M T::*member;
};

template <class T, class M>
constexpr Field<T, M> field(std::string_view name, M T::*member) {
    return {name, member};
}

template <class T>
struct RecordFields;

template <class E>
struct EnumNames;

template <class T>
concept CodedRecord = requires {
    RecordFields<T>::fields;
};

template <class E>
concept CodedEnum = std::is_enum_v<E> && requires {
    EnumNames<E>::names;
};

// The raw string of an enumeration case.
template <CodedEnum E>
std::string_view rawValue(E value) {
    return json::rawValue(EnumNames<E>::names, value);
}

// The case of a raw string; none for any other string.
template <CodedEnum E>
std::optional<E> enumFromRaw(std::string_view raw) {
    return json::fromRawValue(EnumNames<E>::names, raw);
}

inline void hashCombine(std::size_t& seed, std::size_t value) {
    seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
}

template <class... T>
std::size_t hashValues(const T&... values) {
    std::size_t seed = 0;
    (hashCombine(seed, std::hash<T>{}(values)), ...);
    return seed;
}

// Not "detail": the permission texts have a function of that name in this namespace.
namespace record_detail {
template <class M>
struct IsOptional : std::false_type {};
template <class M>
struct IsOptional<std::optional<M>> : std::true_type {
    using Inner = M;
};
}  // namespace record_detail

}  // namespace kestrune

namespace kestrune::json {

template <CodedEnum E>
struct Codec<E> {
    static void encode(Document& out, E v) { encodeEnum(out, EnumNames<E>::names, v); }
    static E decode(const Value& v) { return decodeEnum(v, EnumNames<E>::names); }
};

template <CodedRecord T>
struct Codec<T> {
    static void encode(Document& out, const T& v) {
        ObjectWriter writer;
        std::apply([&](const auto&... f) { (writer.add(f.name, v.*(f.member)), ...); },
                   RecordFields<T>::fields);
        out = writer.take();
    }
    static T decode(const Value& v) {
        ObjectReader reader(v);
        T result{};
        std::apply([&](const auto&... f) { (readField(reader, f, result), ...); }, RecordFields<T>::fields);
        return result;
    }

  private:
    template <class M>
    static void readField(const ObjectReader& reader, const Field<T, M>& f, T& result) {
        if constexpr (record_detail::IsOptional<M>::value) {
            result.*(f.member) = reader.optional<typename record_detail::IsOptional<M>::Inner>(f.name);
        } else {
            result.*(f.member) = reader.required<M>(f.name);
        }
    }
};

}  // namespace kestrune::json
