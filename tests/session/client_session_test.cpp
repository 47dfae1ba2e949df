#include "session/client_session.hpp"

#include <gtest/gtest.h>

#include "session/session_fixture.hpp"

namespace kestrune {
namespace {

using namespace std::chrono_literals;
using namespace kestrune::testing;

TEST_F(SessionFixture, HelloOrderForANormalAndAQuickPhone) {
    receive(first, hello(false));
    EXPECT_EQ(sent(first), (std::vector<std::string>{"welcome", "keyboardLayout", "activeApp", "hostState"}));
    EXPECT_TRUE(first.session->isPrimary);
    EXPECT_EQ(streamer->log, (std::vector<std::string>{"hook set"}));
    auto active = sentMessage(first, 2);
    ASSERT_TRUE(active);
    EXPECT_EQ(active->get<control::ActiveApp>()->value.bundleID, "org.example.Editor");
    EXPECT_EQ(active->get<control::ActiveApp>()->value.iconPNG, bytesOf("png"));

    Phone quick = connect();
    receive(quick, hello(true));
    EXPECT_EQ(sent(quick), (std::vector<std::string>{"welcome"}));
    EXPECT_FALSE(quick.session->isPrimary);
    EXPECT_TRUE(first.session->isPrimary) << "a quick action replaced the primary";
}

TEST_F(SessionFixture, NoActiveAppWithoutAFrontApplication) {
    workspace->running.clear();
    receive(first, hello(false));
    EXPECT_EQ(sent(first), (std::vector<std::string>{"welcome", "keyboardLayout", "hostState"}));
}

TEST_F(SessionFixture, SecondHelloSendsWelcomeLayoutAndAppAgainButNotAnUnchangedState) {
    receive(first, hello(false));
    const std::size_t before = first.connection->sentCount();
    receive(first, hello(false));
    EXPECT_EQ(sent(first, before), (std::vector<std::string>{"welcome", "keyboardLayout", "activeApp"}));
}

TEST_F(SessionFixture, MessagesBeforeHelloAreDroppedAndABadFrameKeepsTheSessionOpen) {
    receive(first, control::RequestApps{});
    receive(first, control::Clipboard{"early"});
    EXPECT_EQ(first.connection->sentCount(), 0u);
    EXPECT_TRUE(clipboard->written.empty());

    receive(first, hello(false));
    ASSERT_TRUE(first.connection->receiveFrame(1, bytesOf("{\"requestApps\":")));
    ASSERT_TRUE(first.connection->receiveFrame(3, bytesOf("not for us")));
    EXPECT_FALSE(first.session->isClosed());
    const std::size_t before = first.connection->sentCount();
    receive(first, control::RequestApps{});
    EXPECT_EQ(sent(first, before), (std::vector<std::string>{"appList"}));
}

TEST_F(SessionFixture, ReplacedPhoneIsClosedAtTheSendCompletionOrAfterOneSecond) {
    struct Case {
        const char* name;
        bool completes;
        Duration closedAfter;
    };
    for (const Case& c : {Case{"completion", true, 0s}, Case{"no completion", false, 1s}}) {
        SCOPED_TRACE(c.name);
        primary.reset();
        Phone old = connect();
        receive(old, hello(false));
        Phone next = connect();
        receive(next, hello(false, "Grace's phone"));

        EXPECT_FALSE(old.session->isPrimary);
        EXPECT_TRUE(next.session->isPrimary);
        const std::size_t last = old.connection->sentCount() - 1;
        auto replaced = sentMessage(old, last);
        ASSERT_TRUE(replaced && replaced->is<control::Replaced>());
        EXPECT_EQ(replaced->get<control::Replaced>()->by, "Grace's phone");

        if (c.completes) {
            collect(old);
            old.completions[last](std::nullopt);
            main.runUntilIdle();
        } else {
            main.advance(999ms);
            EXPECT_FALSE(old.session->isClosed());
            main.advance(1ms);
        }
        EXPECT_TRUE(old.session->isClosed());
        EXPECT_EQ(closes(old), 1);
        main.advance(2s);  // the other close comes and does nothing
        EXPECT_EQ(closes(old), 1);
        EXPECT_FALSE(next.session->isClosed());
    }
}

TEST_F(SessionFixture, CloseTwiceCallsOnCloseOnceAndCancelsThePeer) {
    receive(first, hello(false));
    first.session->close();
    first.session->close();
    EXPECT_EQ(closes(first), 1);
    main.runUntilIdle();
    EXPECT_TRUE(first.peer->didClose());
}

// Who lets go of the streamer, held input, the confinement and fitted windows, and when.
TEST_F(SessionFixture, PrimaryCleanUpTable) {
    struct Case {
        const char* name;
        std::function<void(SessionFixture&, Phone&)> become;  // after which the phone closes
        int stopsBeforeClose;
        int stopsAfterClose;
    };
    const Case cases[] = {
        {"primary", [](SessionFixture& f, Phone& p) { f.receive(p, hello(false)); }, 0, 1},
        {"quick", [](SessionFixture& f, Phone& p) { f.receive(p, hello(true)); }, 0, 0},
        // Replacement lets go at once, before the new phone is primary; its close adds nothing.
        {"replaced",
         [](SessionFixture& f, Phone& p) {
             f.receive(p, hello(false));
             Phone next = f.connect();
             f.receive(next, hello(false));
             f.extra.push_back(std::move(next));
         },
         1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        primary.reset();
        streamer->log.clear();
        Phone p = connect();
        c.become(*this, p);
        // The phone held a key, a window was fitted and the pointer confined while it was primary.
        services.injector->key(0, true);
        ASSERT_TRUE(fitWindow());
        services.injector->setConfinement(Rect{0, 0, 10, 10});
        if (std::string(c.name) == "replaced") {
            // The replacement already let go of what the old phone held.
            EXPECT_EQ(streamer->count("stop"), c.stopsBeforeClose);
            services.injector->key(0, true);
            ASSERT_TRUE(fitWindow());
            services.injector->setConfinement(Rect{0, 0, 10, 10});
        }
        p.session->close();
        EXPECT_EQ(streamer->count("stop"), c.stopsAfterClose);
        const bool cleaned = std::string(c.name) == "primary";
        EXPECT_EQ(services.injector->heldKeys().empty(), cleaned);
        EXPECT_EQ(!services.injector->confinement().has_value(), cleaned);
        EXPECT_EQ(services.windowFitter->originals().empty(), cleaned);
        services.injector->releaseAll();
        services.injector->setConfinement(std::nullopt);
        services.windowFitter->restoreAll();
    }
}

TEST_F(SessionFixture, HostStateIsSentOnceWhileNothingChangesAndReadsTheCaches) {
    receive(first, hello(false));
    const std::size_t afterHello = first.connection->sentCount();
    first.session->tick();
    first.session->sendHostStateIfChanged();
    EXPECT_EQ(first.connection->sentCount(), afterHello);

    struct Case {
        const char* name;
        std::optional<AudioOutputState> output;
        bool caps;
        HostState expected;
    };
    const Case cases[] = {
        {"amplified above full", AudioOutputState{"s", 1.5, false}, false, {1.0, false, false, false, true}},
        {"muted", AudioOutputState{"s", 1.5, true}, false, {1.0, true, false, false, true}},
        {"caps lock", AudioOutputState{"s", 1.5, true}, true, {1.0, true, true, false, true}},
        {"no sound server", std::nullopt, true, {0.5, false, true, false, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        audioOutput->change(c.output);
        capsLock = c.caps;
        const std::size_t before = first.connection->sentCount();
        first.session->tick();
        ASSERT_EQ(first.connection->sentCount(), before + 1);
        auto m = sentMessage(first, before);
        ASSERT_TRUE(m && m->is<control::HostState>());
        EXPECT_EQ(m->get<control::HostState>()->value, c.expected);
    }
}

TEST_F(SessionFixture, ThousandIconIDsGiveThirtyFourMessagesThirtyMillisecondsApart) {
    std::vector<std::string> ids;
    for (int i = 0; i < 1000; ++i) ids.push_back(i % 2 ? "org.example.Editor" : "org.example.Mail");
    receive(first, hello(true));
    const std::size_t before = first.connection->sentCount();
    receive(first, control::RequestAppIcons{ids});
    main.runUntilIdle();
    EXPECT_EQ(first.connection->sentCount(), before + 1) << "the first batch goes at once";
    for (int batch = 2; batch <= 34; ++batch) {
        main.advance(29ms);
        EXPECT_EQ(first.connection->sentCount(), before + batch - 1);
        main.advance(1ms);
        EXPECT_EQ(first.connection->sentCount(), before + batch);
    }
    main.advance(1s);
    EXPECT_EQ(first.connection->sentCount(), before + 34);
    auto last = sentMessage(first, before + 33);
    ASSERT_TRUE(last && last->is<control::AppIcons>());
    EXPECT_EQ(last->get<control::AppIcons>()->value.size(), 4u);
}

TEST_F(SessionFixture, IconWalkEndsWhenTheSessionCloses) {
    receive(first, hello(true));
    receive(first, control::RequestAppIcons{std::vector<std::string>(100, "org.example.Mail")});
    main.runUntilIdle();
    const std::size_t before = first.connection->sentCount();
    first.session->close();
    main.advance(1s);
    EXPECT_EQ(first.connection->sentCount(), before);
}

TEST_F(SessionFixture, AppListIsForcedOnRequestThenComparedEverySecondTick) {
    receive(first, hello(false));
    receive(first, control::RequestApps{});
    receive(first, control::RequestApps{});
    std::size_t before = first.connection->sentCount();
    EXPECT_EQ(sent(first, before - 2), (std::vector<std::string>{"appList", "appList"}));

    std::vector<int> sentAtTick;
    for (int tick = 1; tick <= 6; ++tick) {
        // The list changes before every tick; only every second tick looks.
        workspace->running.push_back(runningApp("org.example.App" + std::to_string(tick), "App"));
        workspace->notifyAppsChanged();
        before = first.connection->sentCount();
        first.session->tick();
        if (first.connection->sentCount() > before) sentAtTick.push_back(tick);
    }
    EXPECT_EQ(sentAtTick, (std::vector<int>{2, 4, 6}));
}

TEST_F(SessionFixture, NewWindowShortcutFollowsTheActionAfterADelay) {
    workspace->installed.push_back({"org.example.Term", "Term", "/apps/term.desktop", "1"});
    workspace->entriesByURL["/apps/term.desktop"] = workspace->installed.back();
    workspace->urlsByID["org.example.Term"] = "/apps/term.desktop";
    workspace->running.push_back(runningApp("org.example.Term", "Term", true));
    workspace->running.front().isActive = false;
    receive(first, hello(false));
    services.apps->apps();
    receive(first, control::AppAction{"org.example.Term", AppAction::newWindow});
    main.runUntilIdle();
    auto shortcutPresses = [&] {
        return std::count(workspace->calls.begin(), workspace->calls.end(), "shortcut");
    };
    main.advance(349ms);
    EXPECT_EQ(shortcutPresses(), 0);
    main.advance(1ms);
    EXPECT_EQ(shortcutPresses(), 1);

    // From a phone that is not primary nothing happens.
    Phone quick = connect();
    receive(quick, hello(true));
    const auto callsBefore = workspace->calls.size();
    receive(quick, control::AppAction{"org.example.Term", AppAction::newWindow});
    main.advance(1s);
    EXPECT_EQ(workspace->calls.size(), callsBefore);
}

class ClipboardSessionTest : public SessionFixture {
  public:
    void SetUp() override {
        receive(first, hello(false));
        base = first.connection->sentCount();
    }
    std::vector<std::string> sentSinceHello() { return sent(first, base); }
    std::size_t base = 0;
};

TEST_F(ClipboardSessionTest, WhatWasOnTheClipboardAtConnectWaitsForAChange) {
    first.session->tick();
    EXPECT_TRUE(clipboard->reads.empty());
    clipboard->copy();
    first.session->tick();
    ASSERT_EQ(clipboard->reads.size(), 1u);
    clipboard->answer({"UTF8_STRING", "TARGETS"}, "hello");
    EXPECT_EQ(sentSinceHello(), (std::vector<std::string>{"macClipboard"}));
    auto m = sentMessage(first, base);
    EXPECT_EQ(m->get<control::MacClipboard>()->value, "hello");
}

TEST_F(ClipboardSessionTest, ContentTable) {
    struct Case {
        const char* name;
        std::vector<std::string> types;
        std::optional<std::string> text;
        bool sent;
    };
    const Case cases[] = {
        {"plain", {"UTF8_STRING"}, "a", true},
        {"password manager", {"UTF8_STRING", "x-kde-passwordManagerHint"}, "secret", false},
        {"concealed", {"org.nspasteboard.ConcealedType", "UTF8_STRING"}, "secret2", false},
        {"transient", {"org.nspasteboard.TransientType"}, "t", false},
        {"empty", {"UTF8_STRING"}, "", false},
        {"no text", {"image/png"}, std::nullopt, false},
        {"at the limit", {"UTF8_STRING"}, std::string(262'144, 'x'), true},
        {"over the limit", {"UTF8_STRING"}, std::string(262'145, 'y'), false},
        {"same as last sent", {"UTF8_STRING"}, std::string(262'144, 'x'), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t before = first.connection->sentCount();
        clipboard->copy();
        first.session->tick();
        ASSERT_EQ(clipboard->reads.size(), 1u);
        EXPECT_EQ(clipboard->reads.front().maxBytes, 262'144u);
        clipboard->answer(c.types, c.text);
        EXPECT_EQ(first.connection->sentCount(), before + (c.sent ? 1 : 0));
    }
    // The concealed copy is never sent later either: the change was seen.
    first.session->tick();
    EXPECT_TRUE(clipboard->reads.empty());
}

TEST_F(ClipboardSessionTest, AReadThatFinishesTooLateIsDropped) {
    struct Case {
        const char* name;
        std::function<void(ClipboardSessionTest&)> meanwhile;
    };
    const Case cases[] = {
        {"sharing turned off", [](ClipboardSessionTest& t) { t.sharesClipboard = false; }},
        {"a newer copy", [](ClipboardSessionTest& t) { t.clipboard->copy(); }},
        {"replaced", [](ClipboardSessionTest& t) { t.first.session->replace("other"); }},
        {"closed", [](ClipboardSessionTest& t) { t.first.session->close(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sharesClipboard = true;
        primary.reset();
        first = connect();
        receive(first, hello(false));
        const std::size_t before = first.connection->sentCount();
        clipboard->copy();
        first.session->tick();
        ASSERT_EQ(clipboard->reads.size(), 1u);
        c.meanwhile(*this);
        clipboard->answer({"UTF8_STRING"}, std::string("copied before ") + c.name);
        std::size_t expected = before + (std::string(c.name) == "replaced" ? 1 : 0);  // the replaced notice
        EXPECT_EQ(first.connection->sentCount(), expected);
        clipboard->reads.clear();
    }
}

TEST_F(ClipboardSessionTest, PhoneTextLandsAndIsNotSentBack) {
    receive(first, control::Clipboard{"from the phone"});
    EXPECT_EQ(clipboard->written, (std::vector<std::string>{"from the phone"}));
    first.session->tick();
    EXPECT_TRUE(clipboard->reads.empty()) << "our own write counted as a change";

    // Even when the desktop reports our write as a change of its own after the fact.
    clipboard->copy();
    first.session->tick();
    clipboard->answer({"UTF8_STRING"}, "from the phone");
    EXPECT_TRUE(sentSinceHello().empty());

    sharesClipboard = false;
    receive(first, control::Clipboard{"not shared"});
    EXPECT_EQ(clipboard->written.size(), 1u);
}

TEST_F(SessionFixture, OnlyThePrimaryPollsTheClipboard) {
    receive(first, hello(true));
    clipboard->copy();
    first.session->tick();
    EXPECT_TRUE(clipboard->reads.empty());
}

}  // namespace
}  // namespace kestrune
