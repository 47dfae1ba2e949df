// The decoder against a peer's worst 32 MiB frames, each in a child process under an address-space
// limit: the frame is dropped (or, for one long string, decoded) with no exception escaping, and the
// child's resident memory never grows by more than ten times the payload.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "protocol/control_message.hpp"
#include "protocol/hostile_payloads.hpp"
#include "protocol/wire_framer.hpp"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define KESTRUNE_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define KESTRUNE_SANITIZED 1
#endif
#endif

namespace kestrune {
namespace {

// A field of /proc/self/status, in bytes.
std::size_t statusBytes(const char* field) {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(field, 0) == 0) return std::stoull(line.substr(std::strlen(field) + 1)) * 1024;
    }
    return 0;
}

struct ChildResult {
    int exitCode = -1;  // -1: killed by a signal
    bool decoded = false;
    std::size_t peakGrowth = 0;  // resident bytes above the level before the payload was built
};

// Builds the payload in a fresh child, so the test process's own heap does not hide the peak.
ChildResult decodeInChild(std::size_t caseIndex, std::size_t size, bool limitAddressSpace) {
    int fds[2];
    if (pipe(fds) != 0) return {};
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        const std::size_t before = statusBytes("VmRSS:");
        const Bytes payload = hostilePayloads(size)[caseIndex].payload;
        if (limitAddressSpace) {
            const rlim_t limit = statusBytes("VmSize:") + 12 * size;
            const rlimit cap{limit, limit};
            setrlimit(RLIMIT_AS, &cap);
        }
        // Start the high-water mark afresh: from here on only the decode raises it.
        std::ofstream("/proc/self/clear_refs") << "5";
        ChildResult result;
        result.decoded = ControlMessage::decode(payload).has_value();
        const std::size_t peak = statusBytes("VmHWM:");
        result.peakGrowth = peak > before ? peak - before : 0;
        result.exitCode = 0;
        [[maybe_unused]] auto n = write(fds[1], &result, sizeof result);
        _exit(0);
    }
    close(fds[1]);
    ChildResult result;
    const bool got = read(fds[0], &result, sizeof result) == static_cast<ssize_t>(sizeof result);
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!got || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return {};
    return result;
}

#ifdef KESTRUNE_SANITIZED
// A sanitizer's shadow memory and quarantine hide the decoder's own peak: only the outcome counts,
// on frames a quarter of the size (large enough for every shape to pass the value limit).
constexpr bool kMeasures = false;
constexpr std::size_t kSize = kMaxFramePayload / 4;
#else
constexpr bool kMeasures = true;
constexpr std::size_t kSize = kMaxFramePayload;
#endif

TEST(DecodeMemory, WorstFramesStayWithinTenTimesTheirSize) {
    const std::size_t size = kSize;
    const auto cases = hostilePayloads(size);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        ASSERT_EQ(cases[i].payload.size(), size);
        const ChildResult r = decodeInChild(i, size, kMeasures);
        ASSERT_EQ(r.exitCode, 0) << "the decode ended the process";
        EXPECT_EQ(r.decoded, cases[i].decodes);
        if (kMeasures) {
            EXPECT_LE(r.peakGrowth, 10 * size) << r.peakGrowth / (1 << 20) << " MiB";
        }
    }
}

}  // namespace
}  // namespace kestrune
