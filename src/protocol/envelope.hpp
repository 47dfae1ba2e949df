#pragma once
// The one-member envelope shared by control messages and system actions: the object must hold
// exactly one member whose name is a known case.
#include <optional>
#include <span>
#include <string_view>

#include "base/json_coding.hpp"

namespace kestrune {

inline constexpr std::string_view kEnvelopeCountFailure = "Invalid number of keys found, expected one.";

struct EnvelopeMember {
    std::size_t caseIndex;     // index into the case names
    const json::Value* value;  // the case object (not yet checked)
};

// Throws json::CodingError with kEnvelopeCountFailure unless exactly one member names a case.
EnvelopeMember findEnvelopeMember(const json::Value& object, std::span<const std::string_view> caseNames);

}  // namespace kestrune
