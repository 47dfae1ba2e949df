#pragma once
// The pairing question on the host's own terminal, where no panel can show it: the device name and
// the check code are printed, and only a line that reads exactly "yes" allows. Any other line, the end
// of input, input that is neither a terminal nor a pipe, and the decision's time-out refuse.
// Input is read through an executor watch, never by blocking the main executor.
#include <cstdio>
#include <memory>
#include <string>

#include "base/executor.hpp"
#include "pairing/pairing_confirmation.hpp"

namespace kestrune {

class TerminalPairingConfirmation final : public PairingConfirmation,
                                          public std::enable_shared_from_this<TerminalPairingConfirmation> {
  public:
    // Reads answers from input (standard input by default) and asks on output.
    static std::shared_ptr<TerminalPairingConfirmation> create(Executor& executor, int input = 0,
                                                               std::FILE* output = stdout);
    ~TerminalPairingConfirmation() override;

    void show(const PendingPairing& pairing, Answer answer) override;
    void hide() override;

    // "123 456"
    static std::string groupedCode(const std::string& code);

  private:
    TerminalPairingConfirmation(Executor& executor, int input, std::FILE* output);
    void readable();
    void finish(bool allow);
    void discardTypedAhead();

    Executor& executor_;
    int input_;
    std::FILE* output_;
    bool usable_ = false;
    bool ended_ = false;
    TaskHandle watch_;
    std::string line_;
    Answer answer_;
};

}  // namespace kestrune
