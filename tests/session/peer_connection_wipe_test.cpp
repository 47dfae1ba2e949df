// Frames that a connection still holds when it closes may carry the unlock password: they must be
// wiped, not only freed. This program replaces the global allocation functions so that, while a test
// watches, every block is searched for a marker just before it goes back to the heap: any hit is a
// copy of the password left in freed memory. The phone is a raw OpenSSL client (its buffers come from
// OpenSSL's allocator, which this does not watch); the host end is the real TLS connection.
#include <gtest/gtest.h>
#include <string.h>

#include <atomic>
#include <cstdlib>
#include <future>
#include <new>
#include <string>
#include <string_view>

#include "protocol/wire_framer.hpp"
#include "session/raw_tls_peer.hpp"
#include "session/tls_transport_fixture.hpp"

namespace {

constexpr std::string_view kMarker = "pw-7f3a9c1e-wipe-probe-kestrune";
std::atomic<bool> watching{false};
std::atomic<int> unwipedBlocks{0};
constexpr std::size_t kHeader = alignof(std::max_align_t);

}  // namespace

// Each block carries its size in front, so that the search knows where it ends. (GCC takes the
// malloc and free inside replaced allocation functions for a mismatch.)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
    auto* block = static_cast<unsigned char*>(std::malloc(size + kHeader));
    if (!block) throw std::bad_alloc();
    *reinterpret_cast<std::size_t*>(block) = size;
    return block + kHeader;
}
void operator delete(void* p) noexcept {
    if (!p) return;
    auto* block = static_cast<unsigned char*>(p) - kHeader;
    const std::size_t size = *reinterpret_cast<std::size_t*>(block);
    if (watching && memmem(p, size, kMarker.data(), kMarker.size())) ++unwipedBlocks;
    std::free(block);
}
void* operator new[](std::size_t size) {
    return operator new(size);
}
void operator delete[](void* p) noexcept {
    operator delete(p);
}
void operator delete(void* p, std::size_t) noexcept {
    operator delete(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    operator delete(p);
}

namespace kestrune::testing {
namespace {

class PeerConnectionWipeTest : public TLSTransportFixture {};

TEST_F(PeerConnectionWipeTest, TheWatchSeesAPasswordFreedUnwiped) {
    // The fixture itself: a block freed with the marker in it is counted, a wiped one is not.
    unwipedBlocks = 0;
    watching = true;
    {
        const std::string copy(kMarker);  // too long for the string's inline buffer
    }
    {
        Bytes wiped = bytesOf(kMarker);
        wipeBytes(wiped);
        wiped.shrink_to_fit();
    }
    watching = false;
    EXPECT_EQ(unwipedBlocks, 1);
}

TEST_F(PeerConnectionWipeTest, FramesLeftInTheInboxAreWipedAtClose) {
    auto listener = listen(sessionKey);
    const Bytes psk = makeTLSOptions(sessionKey).preSharedKey;
    // Three unlock frames in one write reach the host in one read, so two still wait in its inbox
    // when the owner closes on the first. Built before the watch, freed after it.
    const Bytes unlock = bytesOf(R"({"unlock":{"password":")" + std::string(kMarker) + R"("}})");
    Bytes stream;
    for (int i = 0; i < 3; ++i) {
        const Bytes frame = literalFrame(1, unlock);
        stream.insert(stream.end(), frame.begin(), frame.end());
    }
    std::atomic<bool> go{false};
    auto phone = std::async(std::launch::async, [&] {
        auto p = RawTLSPeer::connect(*listener->port(), psk, "quorvale");
        if (!p) return false;
        while (!go) std::this_thread::yield();
        const bool written = p->write(stream);
        p->read(1);  // until the host cuts the connection
        return written;
    });
    ASSERT_TRUE(runUntil([&] { return !accepted.empty() && accepted[0]->ready; }));
    auto peer = accepted[0]->peer;
    int messages = 0;
    bool closed = false;
    peer->onEvent = [&](const PeerConnection::Event& e) {
        if (e.type == PeerConnection::Event::Type::message) {
            ++messages;
            peer->close();
        } else if (e.type == PeerConnection::Event::Type::closed) {
            closed = true;
        }
    };
    unwipedBlocks = 0;
    watching = true;
    go = true;
    ASSERT_TRUE(runUntil([&] { return closed; }));
    ASSERT_TRUE(runUntilDone(phone));
    EXPECT_TRUE(phone.get());
    // Let every posted hand-over run, then let the connection go.
    executor.runUntil([] { return false; }, std::chrono::milliseconds(50));
    peer.reset();
    accepted.clear();
    executor.runUntil([] { return false; }, std::chrono::milliseconds(50));
    watching = false;
    EXPECT_EQ(messages, 1);
    EXPECT_EQ(unwipedBlocks, 0) << "copies of the password were freed without a wipe";
}

}  // namespace
}  // namespace kestrune::testing
