#include "protocol/hostile_payloads.hpp"

#include <string_view>

namespace kestrune {
namespace {

// head + repeated unit + tail, padded with spaces (insignificant JSON whitespace) before the tail.
Bytes fill(std::string_view head, std::string_view unit, std::string_view last, std::string_view tail,
           std::size_t size) {
    std::string text(head);
    const std::size_t fixed = head.size() + last.size() + tail.size();
    while (text.size() + unit.size() + fixed <= size) text += unit;
    text += last;
    text.append(size - text.size() - tail.size(), ' ');
    text += tail;
    return bytesOf(text);
}

Bytes deepNesting(std::size_t size) {
    const std::string_view head = R"({"requestStatus":{"x":)";
    const std::string_view tail = "}}";
    const std::size_t depth = (size - head.size() - tail.size()) / 2;
    std::string text(head);
    text.append(depth, '[');
    text.append(depth, ']');
    text.append(size - text.size() - tail.size(), ' ');
    text += tail;
    return bytesOf(text);
}

Bytes manyMembers(std::size_t size) {
    std::string text = R"({"requestStatus":{)";
    const std::string_view tail = R"("z":0}})";
    for (std::size_t i = 0;; ++i) {
        const std::string member = "\"" + std::to_string(i) + "\":0,";
        if (text.size() + member.size() + tail.size() > size) break;
        text += member;
    }
    text.append(size - text.size() - tail.size(), ' ');
    text += tail;
    return bytesOf(text);
}

}  // namespace

std::vector<HostilePayload> hostilePayloads(std::size_t size) {
    std::vector<HostilePayload> all;
    all.push_back({"appList of zeros", fill(R"({"appList":{"_0":[)", "0,", "0", "]}}", size), false});
    all.push_back(
        {"appList of empty objects", fill(R"({"appList":{"_0":[)", "{},", "{}", "]}}", size), false});
    all.push_back({"deep nesting", deepNesting(size), false});
    all.push_back({"many members", manyMembers(size), false});
    all.push_back({"icon names of 16 bytes",
                   fill(R"({"requestAppIcons":{"_0":[)", R"("org.example.app1",)", R"("org.example.app1")",
                        "]}}", size),
                   false});
    all.push_back({"one long string", fill(R"({"clipboard":{"_0":")", "a", "", "\"}}", size), true});
    return all;
}

}  // namespace kestrune
