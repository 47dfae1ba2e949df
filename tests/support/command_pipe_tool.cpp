/*
 * Starts a tool in a network namespace with a pipe as its command input, and reads its answers
 * back from the file that takes its output. run() matches answers to commands by counting, per
 * command word, the "done" lines already seen in done_. At the end the destructor sends the quit
 * line, closes the pipe, waits, and stops the tool if it lingers.
 */
#include "support/command_pipe_tool.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <sstream>
#include <thread>

namespace kestrune::testing {

CommandPipeTool::CommandPipeTool(const NetworkNamespace& ns, std::vector<std::string> argv,
                                 std::optional<std::string> quit)
    : quit_(std::move(quit)) {
    int fds[2];
    // Close-on-exec keeps the write end out of child processes; a copy held there would keep the
    // tool from ever seeing the end of its input. keepFds lifts it for the read end alone.
    if (argv.empty() || ::pipe2(fds, O_CLOEXEC) != 0) return;
    read_ = fds[0];
    write_ = fds[1];
    argv.insert(argv.begin() + 1, {"--commands-fd", std::to_string(read_)});
    SpawnOptions options;
    options.stdoutPath = dir_.file("out");
    options.stderrPath = dir_.file("err");
    options.keepFds = {read_};
    process_ = ChildProcess(ns.command(argv), options);
}

CommandPipeTool::~CommandPipeTool() {
    if (quit_) command(*quit_);
    closeCommands();  // the tool releases what it holds and ends
    // Held open until now, so writing to a tool that has already ended raises no SIGPIPE.
    if (read_ >= 0) ::close(read_);
    if (process_.started() && !process_.wait(std::chrono::seconds(30))) process_.stop();
}

void CommandPipeTool::command(const std::string& line) {
    const std::string text = line + "\n";
    if (write_ >= 0) (void)!::write(write_, text.data(), text.size());
}

std::string CommandPipeTool::run(const std::string& line) {
    command(line);
    // For "mute on" this is "done mute"; a second such command waits until the output holds two of
    // those lines.
    const std::string word = "done " + line.substr(0, line.find(' '));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (std::chrono::steady_clock::now() < deadline) {
        const auto found = linesStartingWith(output(), word);
        if (static_cast<int>(found.size()) > done_[word]) {
            done_[word] = static_cast<int>(found.size());
            return found.back();
        }
        if (!process_.running()) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return {};
}

void CommandPipeTool::closeCommands() {
    if (write_ >= 0) ::close(write_);
    write_ = -1;
}

std::vector<std::string> linesStartingWith(const std::string& text, const std::string& word) {
    std::vector<std::string> out;
    std::istringstream lines(text);
    for (std::string l; std::getline(lines, l);)
        if (l.starts_with(word)) out.push_back(l);
    return out;
}

}  // namespace kestrune::testing
