#pragma once
// The pairing code on the host's own terminal, where no panel can show it: each time the window opens,
// its code is renewed or its invite changes (the pairing port arrives), the code, the invite link and
// the time left are printed; once when it closes. Standard output only: a code never enters the log.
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
    // What was printed last: code, end and invite link; none while closed.
    std::optional<std::string> shown_;
};

}  // namespace kestrune
