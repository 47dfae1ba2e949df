/*
 * Runs the X clipboard against a private server, with a helper process as the foreign owner and a
 * client session on a fake connection as the phone. Copying starts a new owner and waits until the
 * clipboard has noticed it; ticking the session then makes it look at the clipboard, and the
 * messages it sent are decoded and compared. Answers arrive through the manual executor, so a test
 * sees them only while it runs that executor. A running index into the sent messages keeps each
 * collection from returning older ones.
 */
#include "platform/linux/xclipboard/x_clipboard.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>

#include "base/manual_executor.hpp"
#include "session/client_session.hpp"
#include "session/fake_transport.hpp"
#include "support/xvfb_display.hpp"

namespace kestrune {
namespace {

using namespace std::chrono_literals;
using namespace kestrune::testing;

constexpr auto kGenerous = 20s;
const std::string kMarker = "x-kde-passwordManagerHint";

// A private X server, our clipboard on it, and a primary session on a fake peer that shares it.
class XClipboardTest : public ::testing::Test {
  protected:
    void SetUp() override {
        KESTRUNE_REQUIRE_DISPLAY(xvfb);
        clipboard = XClipboard::create(main, xvfb.display());
        ASSERT_TRUE(clipboard);
        connection = std::make_shared<FakeConnection>(&main);
        peer = PeerConnection::make(connection);
        peer->start();
        connection->report(ConnectionState::ready);
        HostServices services;
        services.clipboard = clipboard;
        services.sharesClipboard = [] { return true; };
        session = ClientSession::create(main, peer, services);
        session->isPrimary = true;
        ClientHello hello;
        hello.deviceName = "phone";
        hello.isQuickAction = true;  // only welcome: the clipboard is all this test looks at
        session->handle(control::Hello{hello});
        session->isPrimary = true;
        // Counted after the greeting, so replies to it are not taken for clipboard messages.
        base = connection->sentCount();
    }

    // Another program copies text, optionally marked as a password.
    void copy(const std::string& text, const std::string& marker = {}) {
        // The temporary stream closes at the end of this statement, so the file is complete before
        // the owner starts.
        std::ofstream(dir.file("text"), std::ios::binary) << text;
        // Each owner gets its own output file (owner0, owner1), so an "owned" left by an earlier
        // one cannot end the wait early.
        const std::string out = dir.file("owner" + std::to_string(owners.size()));
        auto options = xvfb.spawnOptions();
        options.stdoutPath = out;
        std::vector<std::string> argv{KESTRUNE_CLIPBOARD_OWNER, dir.file("text")};
        if (!marker.empty()) argv.push_back(marker);
        // Taken before the owner starts; taken later, it could already include the change being
        // waited for.
        const auto before = clipboard->changeCount();
        owners.emplace_back(argv, options);
        // Both conditions are needed: the helper may report ownership before our clipboard has
        // seen the change. A failed assertion here leaves only this helper, and the calling test
        // goes on.
        ASSERT_TRUE(main.runUntil(
            [&] {
                std::ifstream in(out);
                std::string line;
                return std::getline(in, line) && line == "owned" && clipboard->changeCount() != before;
            },
            kGenerous));
    }

    // Reads as the session would, waiting for the answer.
    ClipboardRead readNow(std::size_t maxBytes = ClientSession::kClipboardLimit) {
        std::optional<ClipboardRead> result;
        clipboard->read(ClientSession::skippedClipboardTypes(), maxBytes,
                        [&](ClipboardRead r) { result = r; });
        EXPECT_TRUE(main.runUntil([&] { return result.has_value(); }, kGenerous));
        // After a timeout the test continues with an empty read instead of dereferencing nothing.
        return result.value_or(ClipboardRead{});
    }

    // The texts the session sent after its tick, then a read of our own behind the session's on the same
    // worker: once it is answered, the session has had its answer too.
    std::vector<std::string> tickAndCollect() {
        session->tick();
        readNow();
        std::vector<std::string> sent;
        for (std::size_t i = base; i < connection->sentCount(); ++i) {
            auto m = ControlMessage::decode(connection->takeSent(i).payload);
            if (m && m->is<control::MacClipboard>()) sent.push_back(m->get<control::MacClipboard>()->value);
        }
        base = connection->sentCount();
        return sent;
    }

    // Members are destroyed in reverse order: the owners go first, then the session and clipboard,
    // while the executor, the directory and the display they use still exist.
    XvfbDisplay xvfb;
    TempDir dir;
    ManualExecutor main;
    std::shared_ptr<XClipboard> clipboard;
    std::shared_ptr<FakeConnection> connection;
    std::shared_ptr<PeerConnection> peer;
    std::shared_ptr<ClientSession> session;
    std::vector<ChildProcess> owners;
    std::size_t base = 0;
};

// The same text is copied twice, first marked and then plain, so only the marker can explain the
// different outcome. The second tick after the marked copy catches a text that is merely delayed.
TEST_F(XClipboardTest, MarkedCopiesAreNeverSentAndPlainOnesAre) {
    copy("hunter2", kMarker);
    auto marked = readNow();
    ASSERT_TRUE(marked.types);
    EXPECT_NE(std::find(marked.types->begin(), marked.types->end(), kMarker), marked.types->end());
    EXPECT_FALSE(marked.text) << "concealed text was fetched";
    EXPECT_TRUE(tickAndCollect().empty());
    EXPECT_TRUE(tickAndCollect().empty()) << "sent later";

    copy("hunter2");
    EXPECT_EQ(tickAndCollect(), (std::vector<std::string>{"hunter2"}));
}

// The limit is inclusive: 262,144 bytes (256 x 1,024) are sent whole, while 262,145 set isTooLong,
// carry no text and send nothing.
TEST_F(XClipboardTest, TextAtTheLimitIsSentAndOneByteMoreIsNot) {
    copy(std::string(262'144, 'a'));
    auto atLimit = tickAndCollect();
    ASSERT_EQ(atLimit.size(), 1u);
    EXPECT_EQ(atLimit[0].size(), 262'144u);

    copy(std::string(262'145, 'b'));
    auto over = readNow();
    EXPECT_TRUE(over.isTooLong);
    EXPECT_FALSE(over.text);
    EXPECT_TRUE(tickAndCollect().empty());
}

TEST_F(XClipboardTest, AStoppedOwnerIsGivenUpOnAndTheLoopRunsOn) {
    copy("frozen");
    // A stopped process keeps its connection and therefore the selection, but answers no request.
    ASSERT_EQ(::kill(owners.back().pid(), SIGSTOP), 0);
    std::optional<ClipboardRead> result;
    const auto started = std::chrono::steady_clock::now();
    clipboard->read(ClientSession::skippedClipboardTypes(), 100, [&](ClipboardRead r) { result = r; });
    bool timerRan = false;
    // Posted after the read: if the read blocked this thread, the line would not be reached until
    // the owner was given up on, and the result checked below might already be there.
    main.post([&] { timerRan = true; });
    main.runUntilIdle();
    EXPECT_TRUE(timerRan) << "the main loop waited for the owner";
    EXPECT_FALSE(result);
    ASSERT_TRUE(main.runUntil([&] { return result.has_value(); }, kGenerous));
    // Absent types mean the owner never answered, unlike an answer with an empty list.
    EXPECT_FALSE(result->types);
    // Tighter than the 20 s allowed above, so giving up after 15 s would pass the wait and fail
    // here.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
    ::kill(owners.back().pid(), SIGCONT);
}

TEST_F(XClipboardTest, PhoneTextLandsOnTheClipboardAndIsNotSentBack) {
    copy("before");
    // Drains the message for "before", so whatever is collected later can only stem from the
    // phone's text.
    tickAndCollect();
    session->handle(control::Clipboard{"from the phone"});

    // Another program reading the CLIPBOARD gets the phone's text.
    auto other = XClipboard::create(main, xvfb.display());
    ASSERT_TRUE(other);
    std::optional<ClipboardRead> seen;
    other->read({}, 1000, [&](ClipboardRead r) { seen = r; });
    ASSERT_TRUE(main.runUntil([&] { return seen.has_value(); }, kGenerous));
    EXPECT_EQ(seen->text, "from the phone");

    // Two ticks, so that an echo sent late is caught too.
    EXPECT_TRUE(tickAndCollect().empty());
    EXPECT_TRUE(tickAndCollect().empty());
}

}  // namespace
}  // namespace kestrune
