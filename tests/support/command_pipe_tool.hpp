#pragma once
// A test tool run inside a network namespace and fed commands through a pipe ("--commands-fd N");
// it answers each command with a line "done WORD ...", and its output lands in a file.
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/child_process.hpp"
#include "support/network_namespace.hpp"

namespace kestrune::testing {

class CommandPipeTool {
  public:
    // argv is the tool and its arguments; the command pipe's option is added. quit, when given, is
    // sent before the pipe closes at the end.
    CommandPipeTool(const NetworkNamespace& ns, std::vector<std::string> argv,
                    std::optional<std::string> quit = std::nullopt);
    ~CommandPipeTool();
    CommandPipeTool(const CommandPipeTool&) = delete;
    CommandPipeTool& operator=(const CommandPipeTool&) = delete;

    void command(const std::string& line);
    // Sends a command and returns the next line that reports it done (empty after a generous wait).
    std::string run(const std::string& line);
    // The end of its input, which the tools take as their end.
    void closeCommands();
    std::optional<int> waitForExit(std::chrono::seconds timeout) { return process_.wait(timeout); }
    std::string output() const { return readFile(dir_.file("out")); }
    std::string errors() const { return readFile(dir_.file("err")); }

  private:
    TempDir dir_;
    int read_ = -1;
    int write_ = -1;
    std::optional<std::string> quit_;
    ChildProcess process_;
    std::map<std::string, int> done_;
};

// The lines of text that start with word.
std::vector<std::string> linesStartingWith(const std::string& text, const std::string& word);

}  // namespace kestrune::testing
