/*
 * Compares the exact text a terminal shows as a pairing window changes. The window's onChange
 * calls the printer, which writes to a temporary file, and printed() returns only what was added
 * since its last call. That makes it possible to check that a repeated update stays silent as well
 * as what a real change prints.
 */
#include "pairing/terminal_pairing_code.hpp"

#include <gtest/gtest.h>

#include "base/manual_executor.hpp"

using namespace kestrune;
using namespace std::chrono_literals;

namespace {

class TerminalPairingCodeTest : public ::testing::Test {
  protected:
    void SetUp() override {
        PairingWindow::Hooks h;
        h.pairingPort = [this] { return port; };
        h.identity = [] { return HostIdentity{"HOST-1", SecureBytes(32, 1)}; };
        h.hostName = [] { return std::string("Desk"); };
        h.interfaces = [] {
            return std::vector<LocalInterface>{
                {"eth0", "192.168.1.20", "255.255.255.0", InterfaceKind::ethernet}};
        };
        // at() throws if a test asks for more than the three codes listed.
        h.makeCode = [this] { return codes.at(next++); };
        window = PairingWindow::create(executor, std::move(h));
        window->onChange = [this] { printer.update(*window); };
    }
    void TearDown() override { std::fclose(output); }
    // What was printed since the last call.
    std::string printed() {
        std::fflush(output);
        const long end = std::ftell(output);
        std::string text(static_cast<std::size_t>(end - read), '\0');
        std::fseek(output, read, SEEK_SET);
        const std::size_t got = std::fread(text.data(), 1, text.size(), output);
        text.resize(got);
        read = end;
        // Back to the end, so the next print appends; C also requires a repositioning between
        // reading and writing on one stream.
        std::fseek(output, end, SEEK_SET);
        return text;
    }

    ManualExecutor executor;
    std::FILE* output = std::tmpfile();
    long read = 0;
    // Must stay below executor and output, which its initializer uses.
    TerminalPairingCode printer{executor, output};
    std::optional<std::uint16_t> port;
    std::vector<std::string> codes{"123456", "654321", "000042"};
    std::size_t next = 0;
    std::shared_ptr<PairingWindow> window;
};

TEST_F(TerminalPairingCodeTest, EachNewCodeOrInviteIsPrintedWithTheTimeLeftAndTheCloseOnce) {
    window->openPairingWindow(1800s, false, true, false);
    printer.update(*window);  // nothing changed: nothing printed twice
    EXPECT_EQ(printed(),
              "Pairing code: 123 456 (open for 30:00)\n"
              "Invite: quorvale://pair?id=HOST-1&n=Desk&c=123456&h=192.168.1.20\n");

    // The pairing port arrives: the invite changes.
    executor.advance(61s);
    port = 50123;
    // 1800 - 61 = 1739 s, printed as 28:59.
    window->pairingPortChanged();
    EXPECT_EQ(printed(),
              "Pairing code: 123 456 (open for 28:59)\n"
              "Invite: quorvale://pair?id=HOST-1&n=Desk&c=123456&p=50123&h=192.168.1.20\n");

    // A wrong code renews the code.
    window->pairingAttemptFailed();
    EXPECT_NE(printed().find("Pairing code: 654 321"), std::string::npos);

    // The listener stopping as the window closes is not news; the close is said once.
    port.reset();
    window->pairingPortChanged();
    // An invite that only loses its port prints nothing, though gaining one did.
    EXPECT_EQ(printed(), "");
    window->closePairing();
    window->closePairing();
    EXPECT_EQ(printed(), "Pairing is closed.\n");

    window->openPairingWindow(0s, true, true, false);
    // The first 42 characters are exactly the code line with its newline; the invite after it is
    // not compared.
    EXPECT_EQ(printed().substr(0, 42), "Pairing code: 000 042 (open until closed)\n");
}

}  // namespace
