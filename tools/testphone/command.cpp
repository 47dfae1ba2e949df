/*
 * Keeps one process-wide list of commands that registrar constructors fill before main runs;
 * lookups then search it by name or hand out a sorted copy.
 */
#include "command.hpp"

#include <algorithm>

namespace kestrune::testphone {

namespace {
// Function-local so registrars in other files may run first.
std::vector<Command>& registry() {
    static std::vector<Command> all;
    return all;
}
}  // namespace

CommandRegistrar::CommandRegistrar(Command command) {
    registry().push_back(command);
}

std::vector<Command> commands() {
    auto all = registry();
    std::sort(all.begin(), all.end(), [](const Command& a, const Command& b) { return a.name < b.name; });
    return all;
}

// The pointer aims into the registry's own vector, so a later registration may invalidate it. Of
// two equal names the first registered wins.
const Command* findCommand(std::string_view name) {
    for (const auto& c : registry())
        if (c.name == name) return &c;
    return nullptr;
}

}  // namespace kestrune::testphone
