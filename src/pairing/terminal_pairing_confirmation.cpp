#include "pairing/terminal_pairing_confirmation.hpp"

#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

namespace kestrune {
namespace {

constexpr std::size_t kLongestAnswer = 256;

bool isTerminalOrPipe(int fd) {
    if (::isatty(fd)) return true;
    struct stat st {};
    return ::fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode);
}

bool hasInput(int fd) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLIN | POLLHUP | POLLERR)) != 0;
}

}  // namespace

std::shared_ptr<TerminalPairingConfirmation> TerminalPairingConfirmation::create(Executor& executor,
                                                                                 int input,
                                                                                 std::FILE* output) {
    return std::shared_ptr<TerminalPairingConfirmation>(
        new TerminalPairingConfirmation(executor, input, output));
}

TerminalPairingConfirmation::TerminalPairingConfirmation(Executor& executor, int input, std::FILE* output)
    : executor_(executor), input_(input), output_(output), usable_(isTerminalOrPipe(input)) {}

TerminalPairingConfirmation::~TerminalPairingConfirmation() {
    watch_.cancel();
}

std::string TerminalPairingConfirmation::groupedCode(const std::string& code) {
    if (code.size() != 6) return code;
    return code.substr(0, 3) + " " + code.substr(3);
}

void TerminalPairingConfirmation::show(const PendingPairing& pairing, Answer answer) {
    watch_.cancel();
    line_.clear();
    answer_ = std::move(answer);
    std::fprintf(output_, "Allow \u201c%s\u201d to use this Mac?\nCode: %s\n", pairing.deviceName.c_str(),
                 groupedCode(pairing.code).c_str());
    if (usable_ && !ended_) discardTypedAhead();
    if (!usable_ || ended_) {
        std::fprintf(output_, "No answer can be read here: not allowed.\n");
        std::fflush(output_);
        // Answered on the next turn, never from inside the exchange's own call.
        std::weak_ptr<TerminalPairingConfirmation> weak = weak_from_this();
        executor_.post([weak] {
            if (auto self = weak.lock()) self->finish(false);
        });
        return;
    }
    std::fprintf(output_, "Allow only if your iPhone shows the same code. Type yes to allow: ");
    std::fflush(output_);
    std::weak_ptr<TerminalPairingConfirmation> weak = weak_from_this();
    watch_ = executor_.watch(input_, kFdReadable, [weak](unsigned) {
        if (auto self = weak.lock()) self->readable();
    });
}

void TerminalPairingConfirmation::hide() {
    watch_.cancel();
    line_.clear();
    if (answer_) {
        answer_ = nullptr;
        std::fprintf(output_, "\nThe pairing request ended: not allowed.\n");
        std::fflush(output_);
    }
}

void TerminalPairingConfirmation::discardTypedAhead() {
    // A "yes" typed before the question was asked must not answer it.
    if (::isatty(input_)) ::tcflush(input_, TCIFLUSH);
    char buffer[512];
    while (!ended_ && hasInput(input_)) {
        const ssize_t n = ::read(input_, buffer, sizeof buffer);
        if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) ended_ = true;
    }
}

void TerminalPairingConfirmation::readable() {
    char buffer[512];
    const ssize_t n = ::read(input_, buffer, sizeof buffer);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
    if (n <= 0) {
        ended_ = true;
        finish(false);
        return;
    }
    for (ssize_t i = 0; i < n; ++i) {
        if (buffer[i] != '\n') {
            line_ += buffer[i];
            if (line_.size() > kLongestAnswer) {
                finish(false);
                return;
            }
            continue;
        }
        if (!line_.empty() && line_.back() == '\r') line_.pop_back();
        finish(line_ == "yes");
        return;
    }
}

void TerminalPairingConfirmation::finish(bool allow) {
    watch_.cancel();
    line_.clear();
    auto answer = std::move(answer_);
    answer_ = nullptr;
    if (!answer) return;
    std::fprintf(output_, allow ? "Allowed.\n" : "Not allowed.\n");
    std::fflush(output_);
    answer(allow);
}

}  // namespace kestrune
