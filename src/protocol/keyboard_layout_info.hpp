#pragma once
// The host keyboard's layout, so the phone can label its keys.
#include <cstdint>
#include <string>
#include <vector>

#include "protocol/record_coding.hpp"

namespace kestrune {

enum class PhysicalLayout { ansi, iso, jis };

// Labels are text, not single characters, so one may hold several bytes of UTF-8.
struct KeyLabel {
    std::uint16_t code = 0;  // Mac virtual key code
    std::string base;        // typed without modifiers
    std::string shifted;     // typed with shift
    bool operator==(const KeyLabel&) const = default;
};

struct KeyboardLayoutInfo {
    std::string name;
    std::string languageCode;  // two letters
    PhysicalLayout physical = PhysicalLayout::ansi;
    // Nothing here sorts the keys or rejects a repeated code. Equality compares them in order.
    std::vector<KeyLabel> keys;
    bool operator==(const KeyboardLayoutInfo&) const = default;
};

template <>
struct EnumNames<PhysicalLayout> {
    static constexpr json::EnumName<PhysicalLayout> names[] = {
        {PhysicalLayout::ansi, "ansi"}, {PhysicalLayout::iso, "iso"}, {PhysicalLayout::jis, "jis"}};
};

template <>
struct RecordFields<KeyLabel> {
    static constexpr auto fields = std::tuple{field("code", &KeyLabel::code), field("base", &KeyLabel::base),
                                              field("shifted", &KeyLabel::shifted)};
};

template <>
struct RecordFields<KeyboardLayoutInfo> {
    static constexpr auto fields = std::tuple{
        field("name", &KeyboardLayoutInfo::name), field("languageCode", &KeyboardLayoutInfo::languageCode),
        field("physical", &KeyboardLayoutInfo::physical), field("keys", &KeyboardLayoutInfo::keys)};
};

}  // namespace kestrune
