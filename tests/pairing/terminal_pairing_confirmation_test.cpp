/*
 * Tests the yes/no question on a terminal, with a pipe in place of the keyboard and a temporary
 * file as the screen. ask() shows a question, type() writes to the pipe, and pump() lets the
 * executor notice the input and deliver the answer. Each callback adds one entry to answers, so
 * its size tells whether a question was answered once, twice or not at all.
 */
#include "pairing/terminal_pairing_confirmation.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "base/manual_executor.hpp"

using namespace kestrune;
using namespace std::chrono_literals;

namespace {

class TerminalConfirmationTest : public ::testing::Test {
  protected:
    ManualExecutor executor;
    // -1 marks an end that is not open; endInput() sets it so TearDown does not close the
    // descriptor twice.
    int fds[2] = {-1, -1};
    std::FILE* output = std::tmpfile();
    std::vector<bool> answers;
    std::shared_ptr<TerminalPairingConfirmation> terminal;

    void SetUp() override {
        ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
        terminal = TerminalPairingConfirmation::create(executor, fds[0], output);
    }
    void TearDown() override {
        // Released before the descriptor it reads and the file it writes are closed.
        terminal.reset();
        for (int fd : fds)
            if (fd >= 0) ::close(fd);
        std::fclose(output);
    }
    void type(const std::string& text) {
        ASSERT_EQ(::write(fds[1], text.data(), text.size()), ssize_t(text.size()));
    }
    void endInput() {
        ::close(fds[1]);
        fds[1] = -1;
    }
    void ask() {
        terminal->show({"Ada's phone", "042917"}, [this](bool allow) { answers.push_back(allow); });
    }
    void pump() {
        // Several rounds, so work queued in one round can still run in a later one.
        for (int i = 0; i < 5; ++i) executor.pollOnce(10);
    }
    std::string printed() {
        std::fflush(output);
        std::rewind(output);
        std::string text;
        char buffer[256];
        while (std::size_t n = std::fread(buffer, 1, sizeof buffer, output)) text.append(buffer, n);
        return text;
    }
};

TEST_F(TerminalConfirmationTest, OnlyAnExactYesLineAllows) {
    struct Case {
        std::string typed;
        bool allowed;
    };
    const std::vector<Case> cases = {{"yes\n", true},  {"yes\r\n", true}, {"no\n", false},
                                     {"YES\n", false}, {"y\n", false},    {"yes please\n", false},
                                     {"\n", false},    {" yes\n", false}};
    for (const auto& c : cases) {
        // All rows share one terminal object, so an answered question must not affect the next.
        answers.clear();
        ask();
        type(c.typed);
        pump();
        ASSERT_EQ(answers.size(), 1u) << c.typed;
        EXPECT_EQ(answers[0], c.allowed) << c.typed;
    }
    const auto text = printed();
    EXPECT_NE(text.find("Ada's phone"), std::string::npos);
    EXPECT_NE(text.find("042 917"), std::string::npos);
}

TEST_F(TerminalConfirmationTest, TheEndOfInputRefusesNowAndLater) {
    ask();
    endInput();
    pump();
    EXPECT_EQ(answers, std::vector<bool>{false});
    // The pipe is still at its end, so the second question is refused without new input.
    ask();
    pump();
    EXPECT_EQ(answers, (std::vector<bool>{false, false}));
}

TEST_F(TerminalConfirmationTest, AYesTypedBeforeTheQuestionDoesNotAnswerIt) {
    type("yes\n");
    pump();
    ask();
    pump();
    // The early line is neither a yes nor a refusal: the question stays open until a fresh line
    // arrives.
    EXPECT_TRUE(answers.empty());
    type("no\n");
    pump();
    EXPECT_EQ(answers, std::vector<bool>{false});
}

TEST_F(TerminalConfirmationTest, NothingIsReadOnceTheQuestionIsWithdrawn) {
    ask();
    terminal->hide();
    type("yes\n");
    pump();
    // Withdrawing is not a refusal either, so the callback does not even get false.
    EXPECT_TRUE(answers.empty());
}

TEST_F(TerminalConfirmationTest, InputThatIsNeitherATerminalNorAPipeRefuses) {
    const int devNull = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    auto fileInput = TerminalPairingConfirmation::create(executor, devNull, output);
    fileInput->show({"Ada's phone", "042917"}, [this](bool allow) { answers.push_back(allow); });
    EXPECT_TRUE(answers.empty());  // never from inside show
    // The refusal is queued on the executor, so a caller of show() is not re-entered.
    executor.runUntilIdle();
    EXPECT_EQ(answers, std::vector<bool>{false});
    ::close(devNull);
}

}  // namespace
