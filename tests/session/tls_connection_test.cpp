/*
 * Tests the TLS transport over real loopback sockets, from the handshake through framing and send
 * completions to the way a connection ends. Some tests join two of the transport's own ends;
 * others put a raw TLS peer or a bare socket opposite it, to send what a proper end would not. The
 * raw peer blocks, so it runs on its own thread while the test thread drives the executor that the
 * transport's callbacks arrive on. Flags shared with that thread order the steps of both sides.
 * Much of the checking is about which error a close carries and that it is reported once.
 */
#include "session/tls_connection.hpp"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <thread>

#include "protocol/wire_framer.hpp"
#include "session/raw_tls_peer.hpp"
#include "session/tls_transport_fixture.hpp"

namespace kestrune::testing {
namespace {

using TLSConnectionTest = TLSTransportFixture;

// The step of 31 repeats every 256 bytes, so i >> 11 adds one more per 2 KiB; otherwise swapped
// blocks would look the same. With seed 1, byte 0 is 1, byte 1 is 32, byte 256 is 1 again and byte
// 2048 is 2.
Bytes pattern(std::size_t size, std::uint8_t seed) {
    Bytes out(size);
    for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<std::uint8_t>(seed + i * 31 + (i >> 11));
    return out;
}

TEST_F(TLSConnectionTest, FramesOfEverySizeCrossBothWaysInOrder) {
    auto listener = listen(sessionKey);
    auto client = connect(sessionKey, *listener->port());
    ASSERT_TRUE(runUntil([&] { return client->ready && !accepted.empty() && accepted[0]->ready; }));
    PeerSide& server = *accepted[0];
    EXPECT_EQ(server.peer->remoteEndpoint().host, "127.0.0.1");
    EXPECT_NE(server.peer->remoteEndpoint().port, 0);

    // The sizes cover an empty payload, both sides of 16 KiB, which is the most one TLS record
    // carries, and 1 MiB, which has to be put together from many records.
    const std::vector<WireMessage> frames = {
        {WireKind::control, {}},
        {WireKind::control, bytesOf("{\"hello\":{}}")},
        {WireKind::videoFormat, pattern(16 * 1024, 1)},
        {WireKind::videoFrame, pattern(16 * 1024 + 1, 2)},
        {WireKind::videoFrame, pattern(1 << 20, 3)},
        {WireKind::audioPacket, pattern(300, 4)},
    };
    // Each completion is recorded rather than just counted, so a failed or repeated one shows up.
    // Both directions are queued before the executor runs, which makes the two streams overlap.
    std::vector<bool> clientDone, serverDone;
    for (const auto& f : frames) {
        client->peer->send(f, [&](bool ok) { clientDone.push_back(ok); });
        server.peer->send(f, [&](bool ok) { serverDone.push_back(ok); });
    }
    ASSERT_TRUE(runUntil(
        [&] { return server.messages.size() == frames.size() && client->messages.size() == frames.size(); }));
    EXPECT_EQ(server.messages, frames);
    EXPECT_EQ(client->messages, frames);
    // Waited for separately, because a frame reaching the other end says nothing about whether the
    // sender's completion has run yet.
    ASSERT_TRUE(
        runUntil([&] { return clientDone.size() == frames.size() && serverDone.size() == frames.size(); }));
    EXPECT_EQ(clientDone, std::vector<bool>(frames.size(), true));
    EXPECT_EQ(serverDone, std::vector<bool>(frames.size(), true));
    EXPECT_FALSE(client->closed() || server.closed());

    // The owner's cancel: both ends see a clean close, no error.
    client->peer->cancel();
    ASSERT_TRUE(runUntil([&] { return client->closed() && server.closed(); }));
    EXPECT_FALSE(client->error) << describe(client->error);
    EXPECT_FALSE(server.error) << describe(server.error);
}

TEST_F(TLSConnectionTest, AnIPv4PeerOnADualStackListenerReadsAsIPv4) {
    TLSTransportFactory dualStack(executor, {"::ffff:127.0.0.1"});
    auto listener = dualStack.makeListener(makeParameters(sessionKey), std::nullopt);
    ASSERT_TRUE(listener);
    // Keeps the accepted connections alive, so that their endpoints can still be read after the
    // handler returns.
    std::vector<std::shared_ptr<Connection>> connections;
    listener->setNewConnectionHandler(
        [&](std::shared_ptr<Connection> c) { connections.push_back(std::move(c)); });
    listener->start();
    auto client = connect(sessionKey, *listener->port());
    ASSERT_TRUE(runUntil([&] { return !connections.empty(); }));
    EXPECT_EQ(connections[0]->remoteEndpoint().host, "127.0.0.1");
    // Only the front is compared, since the client's port is picked by the kernel.
    EXPECT_EQ(connections[0]->remoteEndpoint().description().rfind("127.0.0.1:", 0), 0u);
    // An IPv6 host needs brackets, or the colon before the port could not be told from those in
    // the address.
    EXPECT_EQ((Endpoint{"fe80::1", 51870}).description(), "[fe80::1]:51870");
}

TEST_F(TLSConnectionTest, AWrongKeyIsATLSErrorOnBothEnds) {
    // The listener's key comes from a pairing code while the client uses the session key, so the
    // handshake fails when the keys are checked.
    auto listener = listen(pairingKeyMaterial("042917"));
    auto client = connect(sessionKey, *listener->port());
    ASSERT_TRUE(runUntilAccepted());
    // Both ends have to be waited for, as each learns of the failure in its own turn of the
    // executor.
    ASSERT_TRUE(runUntil([&] { return client->closed() && accepted[0]->closed(); }));
    EXPECT_FALSE(client->ready || accepted[0]->ready);
    ASSERT_TRUE(accepted[0]->error);
    EXPECT_TRUE(accepted[0]->error->isTLS()) << describe(accepted[0]->error);
    ASSERT_TRUE(client->error);
    EXPECT_TRUE(client->error->isTLS()) << describe(client->error);
    // A failing handshake can surface in more than one way, yet the owner must hear of the end
    // exactly once.
    EXPECT_EQ(accepted[0]->closedCount, 1);
}

TEST_F(TLSConnectionTest, AnUnknownIdentityIsATLSError) {
    auto listener = listen(sessionKey);
    // The key is the right one and only the identity is foreign, so a refusal here cannot come
    // from the key.
    const Bytes psk = makeTLSOptions(sessionKey).preSharedKey;
    // The raw handshake blocks until the host answers, and the host answers only while this thread
    // runs the executor. Calling it directly would wait forever.
    auto phone = std::async(std::launch::async,
                            [&] { return RawTLSPeer::connect(*listener->port(), psk, "stranger"); });
    ASSERT_TRUE(runUntilDone(phone));
    EXPECT_FALSE(phone.get());
    ASSERT_TRUE(runUntil([&] { return !accepted.empty() && accepted[0]->closed(); }));
    ASSERT_TRUE(accepted[0]->error);
    EXPECT_TRUE(accepted[0]->error->isTLS()) << describe(accepted[0]->error);
}

// What a port scan, a reset or a stray HTTP client does to the handshake is not a wrong key.
TEST_F(TLSConnectionTest, HandshakesThatEndWithoutAKeyCheckAreNotTLSErrors) {
    const struct {
        const char* name;
        std::string bytes;
        bool reset;
    } cases[] = {
        {"connect and close", "", false},
        {"connect and reset", "", true},
        {"plain HTTP", "GET / HTTP/1.1\r\nHost: x\r\n\r\n", false},
    };
    auto listener = listen(sessionKey);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row reads accepted[0], so connections of earlier rows must be gone.
        accepted.clear();
        const int fd = connectLoopback(*listener->port());
        ASSERT_GE(fd, 0);
        // Accepting comes first, so that every row ends a connection the host already holds and
        // not one still waiting in the backlog.
        ASSERT_TRUE(runUntilAccepted());
        if (!c.bytes.empty()) {
            ASSERT_EQ(::write(fd, c.bytes.data(), c.bytes.size()), static_cast<ssize_t>(c.bytes.size()));
        }
        if (c.reset) {
            // Lingering for zero seconds makes close() send a reset instead of an orderly FIN.
            linger hard{1, 0};
            ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
        }
        ::close(fd);
        ASSERT_TRUE(runUntil([&] { return accepted[0]->closed(); }));
        EXPECT_FALSE(accepted[0]->ready);
        // An error is still required; it just must not be of the TLS kind.
        EXPECT_TRUE(accepted[0]->error);
        EXPECT_FALSE(accepted[0]->error && accepted[0]->error->isTLS()) << describe(accepted[0]->error);
    }
}

TEST_F(TLSConnectionTest, UnknownKindsAreDroppedAndAnOversizeHeaderFailsWithEMSGSIZE) {
    const struct {
        const char* name;
        bool oneWrite;  // the good frames and the bad header reach the host in one record
    } cases[] = {{"bad header in a later read", false}, {"good frames and the bad header in one read", true}};
    auto listener = listen(sessionKey);
    const Bytes psk = makeTLSOptions(sessionKey).preSharedKey;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        accepted.clear();
        // Set by the test thread and polled by the phone's thread, hence atomic.
        std::atomic<bool> received{false};
        auto phone = std::async(std::launch::async, [&] {
            auto p = RawTLSPeer::connect(*listener->port(), psk, "quorvale");
            if (!p) return false;
            Bytes stream;
            // Kinds 0 and 6 are unknown and are skipped together with their payloads; if only the
            // header were skipped, the frames of kinds 1 and 2 behind them would be misread. Two
            // messages are therefore expected from four frames.
            for (const auto& f : {literalFrame(0, bytesOf("zero")), literalFrame(6, bytesOf("six")),
                                  literalFrame(1, bytesOf("{}")), literalFrame(2, bytesOf("fmt"))}) {
                stream.insert(stream.end(), f.begin(), f.end());
            }
            // The length is 32 MiB plus one byte. Such a payload is never sent, so the host has to
            // fail on the header alone instead of waiting for the rest.
            Bytes bad = literalHeader(1, 33'554'433);
            const Bytes after = literalFrame(1, bytesOf("{\"after\":{}}"));  // never delivered
            bad.insert(bad.end(), after.begin(), after.end());
            // Joined into one write, the good frames still have to be delivered before the
            // failure. The leftover second write is then empty.
            if (c.oneWrite) {
                stream.insert(stream.end(), bad.begin(), bad.end());
                bad.clear();
            }
            bool written = p->write(stream);
            while (!c.oneWrite && !received) std::this_thread::sleep_for(std::chrono::milliseconds(2));
            written = written && p->write(bad);
            p->read(1);  // waits until the host cuts the connection
            return written;
        });
        if (!c.oneWrite) {
            // Holding the bad header back until both messages have arrived puts it in a later
            // read.
            ASSERT_TRUE(runUntil([&] { return !accepted.empty() && accepted[0]->messages.size() == 2; }));
            received = true;
        }
        ASSERT_TRUE(runUntil([&] { return !accepted.empty() && accepted[0]->closed(); }));
        ASSERT_TRUE(runUntilDone(phone));
        EXPECT_TRUE(phone.get());
        EXPECT_EQ(accepted[0]->messages, (std::vector<WireMessage>{{WireKind::control, bytesOf("{}")},
                                                                   {WireKind::videoFormat, bytesOf("fmt")}}));
        ASSERT_TRUE(accepted[0]->error);
        EXPECT_TRUE(accepted[0]->error->isPosix(EMSGSIZE)) << describe(accepted[0]->error);
        EXPECT_EQ(accepted[0]->closedCount, 1);
    }
}

TEST_F(TLSConnectionTest, TheLargestFrameIsAccepted) {
    auto listener = listen(sessionKey);
    auto client = connect(sessionKey, *listener->port());
    ASSERT_TRUE(runUntil([&] { return client->ready && !accepted.empty() && accepted[0]->ready; }));
    std::optional<bool> done;
    // The limit is inclusive: exactly kMaxFramePayload passes here, and one byte more is refused
    // in the test of send completions.
    client->peer->send(WireKind::videoFrame, pattern(kMaxFramePayload, 9), [&](bool ok) { done = ok; });
    ASSERT_TRUE(runUntil([&] { return accepted[0]->messages.size() == 1 && done; }));
    EXPECT_TRUE(*done);
    EXPECT_EQ(accepted[0]->messages[0].payload, pattern(kMaxFramePayload, 9));
}

TEST_F(TLSConnectionTest, EndsAfterTheHandshake) {
    const struct {
        const char* name;
        // A plain function pointer is enough, since none of the lambdas below captures anything.
        void (*end)(RawTLSPeer&);
        // No value means a close without an error. A FIN without close_notify counts as one, while
        // a reset keeps its socket error.
        OptionalNetworkError expected;
    } cases[] = {
        {"close_notify then FIN", [](RawTLSPeer& p) { p.closeCleanly(); }, std::nullopt},
        {"FIN without close_notify (a killed app)", [](RawTLSPeer& p) { p.closeAbruptly(); }, std::nullopt},
        {"reset", [](RawTLSPeer& p) { p.reset(); }, NetworkError::posix(ECONNRESET)},
    };
    auto listener = listen(sessionKey);
    const Bytes psk = makeTLSOptions(sessionKey).preSharedKey;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        accepted.clear();
        auto phone = std::async(std::launch::async,
                                [&] { return RawTLSPeer::connect(*listener->port(), psk, "quorvale"); });
        ASSERT_TRUE(runUntilDone(phone));
        auto p = phone.get();
        ASSERT_TRUE(p);
        ASSERT_TRUE(runUntil([&] { return !accepted.empty() && accepted[0]->ready; }));
        ASSERT_TRUE(p->write(literalFrame(1, bytesOf("{\"last\":{}}"))));
        // The frame has to be delivered before the end, because a reset can discard data the host
        // has not read yet.
        ASSERT_TRUE(runUntil([&] { return accepted[0]->messages.size() == 1; }));
        c.end(*p);
        ASSERT_TRUE(runUntil([&] { return accepted[0]->closed(); }));
        EXPECT_EQ(accepted[0]->error, c.expected) << describe(accepted[0]->error);
        EXPECT_EQ(accepted[0]->closedCount, 1);
    }
}

// A peer that completes the handshake and then stops reading: sends pile up in the socket and in our queue.
TEST_F(TLSConnectionTest, EverySendCompletesOnceOnTheExecutorAlsoWhenTheConnectionEnds) {
    // The roles are turned round: the test listens and the transport connects, so the peer that
    // stops reading is under the test's control.
    const int listenFd = loopbackSocket(true);
    ASSERT_GE(listenFd, 0);
    const auto port = localPort(listenFd);
    const Bytes psk = makeTLSOptions(sessionKey).preSharedKey;
    // Keeps the peer and its socket alive without a single read after the handshake, until the
    // checks are done.
    std::atomic<bool> release{false};
    auto phone = std::async(std::launch::async, [&] {
        auto p = RawTLSPeer::accept(listenFd, psk);
        while (p && !release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return p != nullptr;
    });
    auto client = connect(sessionKey, *port);
    ASSERT_TRUE(runUntil([&] { return client->ready; }));

    // Refused outright: above the frame limit. The connection stays open.
    std::optional<bool> oversize;
    client->peer->send(WireKind::videoFrame, Bytes(kMaxFramePayload + 1), [&](bool ok) { oversize = ok; });
    ASSERT_TRUE(runUntil([&] { return oversize.has_value(); }));
    EXPECT_FALSE(*oversize);
    EXPECT_FALSE(client->closed());

    // 48 frames of 1 MiB are far more than the loopback buffers usually take, so part of them must
    // still be queued when the connection ends.
    constexpr int kFrames = 48;
    std::vector<int> calls(kFrames, 0);
    std::vector<bool> results(kFrames, false);
    // Atomic because a completion on the wrong thread is just what it would count.
    std::atomic<int> offThread{0};
    // Sends come from a foreign thread, yet their completions must run on the executor.
    std::thread capture([&] {
        for (int i = 0; i < kFrames; ++i) {
            // The index is captured by value; by reference, a completion would see a loop variable
            // that has moved on or is gone.
            client->peer->send(WireKind::videoFrame, Bytes(1 << 20, 0x42), [&, i](bool ok) {
                if (!executor.isCurrent()) ++offThread;
                ++calls[i];
                results[i] = ok;
            });
        }
    });
    capture.join();
    // Let the socket and the low-water mark fill up; then the owner ends the connection.
    executor.runUntil([] { return false; }, std::chrono::milliseconds(300));
    client->peer->cancel();
    std::optional<bool> late;
    // A send after the cancel still gets its completion, with a failure, so a caller waiting for
    // it is not left hanging.
    client->peer->send(WireKind::control, bytesOf("{}"), [&](bool ok) { late = ok; });
    ASSERT_TRUE(runUntil([&] { return late.has_value() && client->closed(); }));
    EXPECT_FALSE(*late);
    // Gives a second completion of the same frame time to show up before the counts are compared.
    executor.runUntil([] { return false; }, std::chrono::milliseconds(50));
    EXPECT_EQ(calls, std::vector<int>(kFrames, 1));
    EXPECT_EQ(offThread, 0);
    const auto written = std::count(results.begin(), results.end(), true);
    // If all 48 had been written, the test would not have reached the queued frames that the
    // cancel must complete.
    EXPECT_LT(written, kFrames) << "everything was written although the peer never read";
    // Completed frames are a prefix: order is kept.
    EXPECT_TRUE(std::is_partitioned(results.begin(), results.end(), [](bool ok) { return ok; }));
    release = true;
    EXPECT_TRUE(phone.get());
    ::close(listenFd);
}

// A phone that ends its side cleanly and then drops the socket while the host still writes: the kernel
// raises SIGPIPE on the next write. The transport must survive that in a program that has not set
// SIGPIPE aside itself, and the failure it reports is the socket's, not "no error". Returns 0 when a
// later send failed, and with it the connection with a socket error.
int writeAfterThePhoneHasGone(TLSTransportFactory& factory, PollExecutor& executor, ByteView connectionKey) {
    // Restores the default action, under which a write to a broken connection kills the process
    // unless the transport prevents the signal.
    std::signal(SIGPIPE, SIG_DFL);
    const int listenFd = loopbackSocket(true);
    const Bytes psk = makeTLSOptions(connectionKey).preSharedKey;
    // Holds the phone's socket open until the host's first frame is out, so that the drop leaves
    // unread data behind.
    std::atomic<bool> written{false};
    auto phone = std::async(std::launch::async, [&] {
        auto p = RawTLSPeer::accept(listenFd, psk);
        if (!p) return;
        p->closeCleanly();  // close_notify and FIN: the host's end is now in CLOSE_WAIT
        while (!written) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        // Dropped with the host's frame unread: the kernel answers with a reset.
    });
    auto connection =
        factory.makeConnection(makeParameters(connectionKey), Endpoint{"127.0.0.1", *localPort(listenFd)});
    bool ready = false;
    OptionalNetworkError failure;
    // Readiness is latched, because the state moves on to failed later; the error is kept only
    // from that failed state.
    connection->setStateHandler([&](ConnectionState state, OptionalNetworkError error) {
        ready = ready || state == ConnectionState::ready;
        if (state == ConnectionState::failed) failure = error;
    });
    connection->start();
    const auto wait = [&](const std::function<bool()>& pred) {
        return executor.runUntil(pred, std::chrono::seconds(5));
    };
    // Each way out has its own code: 2 never ready, 3 the first send not completed, 4 a later send
    // not completed or no failure seen, 5 the last send succeeded, 6 a failure that is not a
    // socket error.
    if (!wait([&] { return ready; })) return 2;
    std::optional<bool> first;
    std::optional<bool> later;
    // Only the completion matters here, not its result, since the phone has closed just its own
    // direction.
    connection->send(1, bytesOf("{}"), [&](OptionalNetworkError e) { first = !e; });
    if (!wait([&] { return first.has_value(); })) return 3;
    written = true;
    // The phone's thread finishes after dropping its peer, so the sends below start with the
    // socket already gone.
    phone.wait();
    // Once the reset is in, a write fails; until then a write may still be taken.
    for (int i = 0; i < 100 && !failure; ++i) {
        later.reset();
        connection->send(1, bytesOf("{}"), [&](OptionalNetworkError e) { later = !e; });
        if (!wait([&] { return later.has_value(); })) return 4;
        // The failure may be reported a little after the send's completion, so each round gives it
        // up to 20 ms before trying another write.
        executor.runUntil([&] { return failure.has_value(); }, std::chrono::milliseconds(20));
    }
    if (!failure) return 4;
    if (failure->domain != NetworkError::Domain::posix || failure->code == 0) {
        std::fprintf(stderr, "failed with %s\n", describe(failure).c_str());
        return 6;
    }
    connection->cancel();
    executor.runUntil([] { return false; }, std::chrono::milliseconds(50));
    ::close(listenFd);
    // The last send must have failed too; a failed connection that reports its write as done would
    // return 5.
    return *later ? 5 : 0;
}

TEST_F(TLSConnectionTest, AWriteToAPhoneThatHasGoneDoesNotKillTheProcess) {
    // This style runs the child as a fresh process instead of continuing from a fork, which
    // matters because the function starts a thread.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The function's result becomes the exit code, and _Exit skips the clean-up of objects the
    // child shares with the fixture. Death by SIGPIPE is not an exit with a code, so it fails the
    // check. The changed signal action stays in the child.
    EXPECT_EXIT(std::_Exit(writeAfterThePhoneHasGone(factory, executor, sessionKey)),
                ::testing::ExitedWithCode(0), "");
}

TEST_F(TLSConnectionTest, ConnectingToAClosedPortFailsWithoutATLSError) {
    const int fd = loopbackSocket(false);  // bound, not listening: refused
    ASSERT_GE(fd, 0);
    // The socket stays open until the refusal has come, so no other program can take the port and
    // answer on it.
    const auto port = localPort(fd);
    auto client = connect(sessionKey, *port);
    ASSERT_TRUE(runUntil([&] { return client->closed(); }));
    ::close(fd);
    ASSERT_TRUE(client->error);
    EXPECT_TRUE(client->error->isPosix(ECONNREFUSED)) << describe(client->error);
    // A host that is no address gives no connection object at all, rather than one that fails
    // after it is started.
    EXPECT_FALSE(factory.makeConnection(makeParameters(sessionKey), Endpoint{"not-an-address", 1}));
}

TEST_F(TLSConnectionTest, SocketsCarryTheTCPOptions) {
    TransportParameters parameters = makeParameters(sessionKey);
    // Port 0 lets the kernel choose a free one, which localPort then reads back for the connecting
    // side.
    auto listening = openListeningSocket("127.0.0.1", 0, parameters);
    ASSERT_TRUE(listening);
    auto connecting = openConnectingSocket(Endpoint{"127.0.0.1", *localPort(*listening)}, parameters.tcp);
    ASSERT_TRUE(connecting);
    for (int fd : {*listening, connecting->fd}) {
        auto get = [fd](int level, int name) {
            // If getsockopt fails, the value stays -1 and matches none of the expected numbers.
            int value = -1;
            socklen_t length = sizeof value;
            ::getsockopt(fd, level, name, &value, &length);
            return value;
        };
        EXPECT_EQ(get(IPPROTO_TCP, TCP_NODELAY), 1);
        EXPECT_EQ(get(SOL_SOCKET, SO_KEEPALIVE), 1);
        // Probing starts after 2 s of silence, and 3 probes 1 s apart make about 5 s until an idle
        // dead peer is noticed. The user timeout of 5000 ms gives the same bound while sent data
        // is unacknowledged.
        EXPECT_EQ(get(IPPROTO_TCP, TCP_KEEPIDLE), 2);
        EXPECT_EQ(get(IPPROTO_TCP, TCP_KEEPINTVL), 1);
        EXPECT_EQ(get(IPPROTO_TCP, TCP_KEEPCNT), 3);
        EXPECT_EQ(get(IPPROTO_TCP, TCP_USER_TIMEOUT), 5000);
        EXPECT_EQ(get(IPPROTO_TCP, TCP_NOTSENT_LOWAT), parameters.tcp.notSentLowWater);
        // With both reuse options off, a second listener cannot quietly share the port.
        EXPECT_EQ(get(SOL_SOCKET, SO_REUSEADDR), 0);
        EXPECT_EQ(get(SOL_SOCKET, SO_REUSEPORT), 0);
    }
    ::close(*listening);
    ::close(connecting->fd);

    // A send buffer is set only when asked for (the kernel doubles what it is given).
    parameters.tcp.sendBuffer = 64 * 1024;
    auto bounded = openListeningSocket("127.0.0.1", 0, parameters);  // what it accepts inherits it
    ASSERT_TRUE(bounded);
    int value = 0;
    socklen_t length = sizeof value;
    ::getsockopt(*bounded, SOL_SOCKET, SO_SNDBUF, &value, &length);
    EXPECT_EQ(value, 2 * 64 * 1024);
    ::close(*bounded);
}

}  // namespace
}  // namespace kestrune::testing
