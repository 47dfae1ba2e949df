#pragma once
// The test phone's commands. Each command lives in its own file and registers itself:
//   namespace { int run(std::vector<std::string> args) { ... } }
//   static const testphone::CommandRegistrar registrar{{"name", "usage and one-line help", run}};
// run gets the arguments after the command name and returns the process exit status.
#include <string>
#include <string_view>
#include <vector>

namespace kestrune::testphone {

struct Command {
    std::string_view name;
    std::string_view help;
    int (*run)(std::vector<std::string> args);
};

// Every registered command, sorted by name.
std::vector<Command> commands();
const Command* findCommand(std::string_view name);

struct CommandRegistrar {
    explicit CommandRegistrar(Command command);
};

}  // namespace kestrune::testphone
