/*
 * Codes a system action as a one-member object whose name is the kind.
 */
#include "protocol/input_events.hpp"

#include <array>

#include "protocol/envelope.hpp"

namespace kestrune::json {

namespace {
// Built from the enum's table in the same order, so a case index found here also indexes that
// table.
constexpr auto kSystemActionNames = [] {
    std::array<std::string_view, std::size(EnumNames<SystemActionKind>::names)> names{};
    for (std::size_t i = 0; i < names.size(); ++i) names[i] = EnumNames<SystemActionKind>::names[i].raw;
    return names;
}();
}  // namespace

void Codec<SystemAction>::encode(Document& out, const SystemAction& v) {
    ObjectWriter caseObject;
    if (v.kind == SystemActionKind::media) {
        // Stops here because reading an empty optional would be undefined.
        if (!v.key) fail("media action without a key");
        caseObject.add("_0", *v.key);
    }
    ObjectWriter envelope;
    envelope.addDocument(rawValue(v.kind), caseObject.take());
    out = envelope.take();
}

SystemAction Codec<SystemAction>::decode(const Value& v) {
    const EnvelopeMember member = findEnvelopeMember(v, kSystemActionNames);
    const ObjectReader caseObject(*member.value);
    SystemAction action{EnumNames<SystemActionKind>::names[member.caseIndex].value, std::nullopt};
    // For other kinds the case object's members are not read and key stays empty.
    if (action.kind == SystemActionKind::media) action.key = caseObject.required<MediaKey>("_0");
    return action;
}

}  // namespace kestrune::json
