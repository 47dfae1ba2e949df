/*
 * Matches an object's member names against a list of cases and returns the single hit, failing on
 * none or several.
 */
#include "protocol/envelope.hpp"

namespace kestrune {

EnvelopeMember findEnvelopeMember(const json::Value& object, std::span<const std::string_view> caseNames) {
    if (!object.is_object()) json::fail("expected an object");
    std::optional<EnvelopeMember> found;
    for (auto it = object.begin(); it != object.end(); ++it) {
        const std::string& key = it.key();
        for (std::size_t i = 0; i < caseNames.size(); ++i) {
            // Unknown names are skipped, not counted: {"x":1,"media":{}} still yields media.
            if (caseNames[i] != key) continue;
            if (found) json::fail(std::string(kEnvelopeCountFailure));
            // Points into object, which must outlive the result.
            found = EnvelopeMember{i, &*it};
            break;
        }
    }
    if (!found) json::fail(std::string(kEnvelopeCountFailure));
    return *found;
}

}  // namespace kestrune
