// NAT-PMP and PCP over real UDP sockets against a fake router on this test's own 127/8 address.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "base/manual_executor.hpp"
#include "remote/fake_pcp_server.hpp"
#include "remote/fake_udp_router.hpp"
#include "remote/loopback_address.hpp"
#include "remote/nat_pmp_client.hpp"
#include "remote/pcp_client.hpp"
#include "remote/posix_udp_exchange.hpp"
#include "remote/router_worker.hpp"
#include "support/hex.hpp"

namespace kestrune {
namespace {

using namespace std::chrono_literals;
using testing::FakeUdpRouter;
using testing::hex;
using testing::loopbackAddress;
using testing::UdpDatagram;

// A NAT-PMP router with external address 203.0.113.7 that maps every port to 40001.
std::vector<Bytes> natPmpAnswer(const UdpDatagram& request) {
    if (request.payload == hex("0000")) return {hex("008000000000000ACB007107")};
    if (request.payload.size() == 12 && request.payload[1] == 2) {
        Bytes answer = hex("0082000000000010");
        answer.insert(answer.end(), request.payload.begin() + 4, request.payload.begin() + 6);
        const auto rest = hex("9C4100000E10");
        answer.insert(answer.end(), rest.begin(), rest.end());
        return {answer};
    }
    return {};
}

RouterProtocolConfig configFor(const FakeUdpRouter& router) {
    RouterProtocolConfig config;
    config.port = router.port();
    return config;
}

TEST(NatPmpLoopbackTest, ExternalAddressAndMapping) {
    FakeUdpRouter router(loopbackAddress(1), 0,
                         [](const UdpDatagram& d, std::size_t) { return natPmpAnswer(d); });
    ASSERT_TRUE(router.ok());
    PosixUdpExchange udp;
    NatPmpClient client(udp, configFor(router));
    EXPECT_EQ(client.natPMPExternalAddress(loopbackAddress(1)), "203.0.113.7");
    EXPECT_EQ(client.natPMPMap(loopbackAddress(1), 51870, 3600), 40001);
    EXPECT_EQ(client.natPMPMap(loopbackAddress(1), 51870, 0), 40001);
    const auto got = router.received();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[2].payload, hex("00020000CA9E000000000000"));
    // Gateway text that is not a strict dotted quad is never sent to.
    EXPECT_FALSE(client.natPMPExternalAddress("0" + loopbackAddress(1)));
    EXPECT_EQ(router.received().size(), 3u);
}

TEST(NatPmpLoopbackTest, AnswerFromAnotherAddressIsIgnored) {
    FakeUdpRouter router(
        loopbackAddress(2), 0, [](const UdpDatagram& d, std::size_t) { return natPmpAnswer(d); },
        loopbackAddress(3));
    ASSERT_TRUE(router.ok());
    PosixUdpExchange udp;
    NatPmpClient client(udp, configFor(router));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(client.natPMPExternalAddress(loopbackAddress(2)));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 1400ms);
    // The first send and the two retransmissions, all answered from the wrong address.
    EXPECT_EQ(router.received().size(), 3u);
}

TEST(NatPmpLoopbackTest, LostFirstDatagramIsAnsweredOnARetransmission) {
    FakeUdpRouter router(loopbackAddress(4), 0, [](const UdpDatagram& d, std::size_t index) {
        return index == 0 ? std::vector<Bytes>{} : natPmpAnswer(d);
    });
    ASSERT_TRUE(router.ok());
    PosixUdpExchange udp;
    NatPmpClient client(udp, configFor(router));
    EXPECT_EQ(client.natPMPMap(loopbackAddress(4), 51870, 3600), 40001);
    const auto got = router.received();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].payload, got[1].payload);
}

TEST(NatPmpLoopbackTest, ABadFirstAnswerIsFinal) {
    FakeUdpRouter router(loopbackAddress(5), 0, [](const UdpDatagram&, std::size_t) {
        return std::vector<Bytes>{hex("008000030000000ACB007107"), hex("008000000000000ACB007107")};
    });
    ASSERT_TRUE(router.ok());
    PosixUdpExchange udp;
    NatPmpClient client(udp, configFor(router));
    EXPECT_FALSE(client.natPMPExternalAddress(loopbackAddress(5)));
    EXPECT_EQ(router.received().size(), 1u);
}

TEST(PcpLoopbackTest, SocketIsBoundToTheClientAddress) {
    FakeUdpRouter router(loopbackAddress(6), 0,
                         [](const UdpDatagram& d, std::size_t) { return testing::fakePcpAnswer(d); });
    ASSERT_TRUE(router.ok());
    PosixUdpExchange udp;
    PcpClient client(udp, configFor(router));
    const auto mapping = client.pcpMap(loopbackAddress(6), "::ffff:" + loopbackAddress(20), 51870, 3600);
    ASSERT_TRUE(mapping);
    EXPECT_EQ(mapping->externalAddress, "203.0.113.7");
    EXPECT_EQ(mapping->externalPort, 40001);
    const auto got = router.received();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].sourceAddress, loopbackAddress(20));
    EXPECT_TRUE(std::equal(processPcpNonce().begin(), processPcpNonce().end(), got[0].payload.begin() + 24));
}

TEST(PcpLoopbackTest, IPv6OnLoopback) {
    FakeUdpRouter router("::1", 0,
                         [](const UdpDatagram& d, std::size_t) { return testing::fakePcpAnswer(d); });
    if (!router.ok()) GTEST_SKIP() << "no IPv6 loopback";
    PosixUdpExchange udp;
    PcpClient client(udp, configFor(router));
    const auto mapping = client.pcpMap("::1", "::1", 51870, 3600);
    ASSERT_TRUE(mapping);
    EXPECT_EQ(mapping->externalPort, 40001);
    ASSERT_EQ(router.received().size(), 1u);
    // An IPv6 client suggests no external address.
    const auto payload = router.received()[0].payload;
    EXPECT_EQ(Bytes(payload.begin() + 44, payload.end()), Bytes(16, 0));
}

TEST(PcpLoopbackTest, ClientThatIsNotIPv6SendsNothing) {
    FakeUdpRouter router(loopbackAddress(7), 0,
                         [](const UdpDatagram& d, std::size_t) { return testing::fakePcpAnswer(d); });
    ASSERT_TRUE(router.ok());
    PosixUdpExchange udp;
    PcpClient client(udp, configFor(router));
    EXPECT_FALSE(client.pcpMap(loopbackAddress(7), loopbackAddress(20), 51870, 3600));
    EXPECT_FALSE(client.pcpMap(loopbackAddress(7), "router", 51870, 3600));
    EXPECT_TRUE(router.received().empty());
}

TEST(UdpExchangeLoopbackTest, AnswersToASearchAreCapped) {
    FakeUdpRouter responder(loopbackAddress(10), 0, [](const UdpDatagram&, std::size_t) {
        return std::vector<Bytes>(40, bytesOf("HTTP/1.1 200 OK\r\n\r\n"));
    });
    ASSERT_TRUE(responder.ok());
    PosixUdpExchange udp;
    UdpRequest request;
    request.payload = bytesOf("search");
    request.host = loopbackAddress(10);
    request.port = responder.port();
    request.firstReplyOnly = false;
    request.timeout = 5s;
    request.maxDatagrams = 32;
    EXPECT_EQ(udp.sendUDP(request).size(), 32u);
}

TEST(RouterWorkerTest, ResultComesBackOnTheMainExecutor) {
    FakeUdpRouter router(loopbackAddress(8), 0,
                         [](const UdpDatagram& d, std::size_t) { return natPmpAnswer(d); });
    ASSERT_TRUE(router.ok());
    ManualExecutor main;
    PosixUdpExchange udp;
    NatPmpClient client(udp, configFor(router));
    std::optional<std::string> result;
    bool onMain = false;
    RouterWorker worker(main);
    const auto gateway = loopbackAddress(8);
    worker.run<std::optional<std::string>>(
        [&client, gateway] { return client.natPMPExternalAddress(gateway); },
        [&](std::optional<std::string> address) {
            onMain = main.isCurrent();
            result = std::move(address);
        });
    EXPECT_FALSE(result);
    ASSERT_TRUE(main.runUntil([&] { return result.has_value(); }, 20s));
    EXPECT_EQ(result, "203.0.113.7");
    EXPECT_TRUE(onMain);
}

}  // namespace
}  // namespace kestrune
