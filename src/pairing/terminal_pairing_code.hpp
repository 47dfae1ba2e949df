#pragma once
// The pairing code on the host's own terminal, where no panel can show it: each time the window opens,
// its code is renewed or the pairing port arrives or changes, the code, the invite link and the time
// left are printed; once when it closes (a port that goes as the window closes is not news). Standard output
// only: a code never enters the log.
#include <cstdio>
#include <optional>
#include <string>

#include "base/executor.hpp"
#include "pairing/pairing_window.hpp"

namespace kestrune {

class TerminalPairingCode {
  public:
    explicit TerminalPairingCode(Executor& executor, std::FILE* output = stdout)
        : executor_(executor), output_(output) {}

    // After any change of the window; prints only when what it shows differs.
    void update(const PairingWindow& window);

  private:
    Executor& executor_;
    std::FILE* output_;
    // What was printed last: code and end, and the pairing port; none while closed.
    std::optional<std::string> shown_;
    std::optional<std::uint16_t> shownPort_;
};

}  // namespace kestrune
