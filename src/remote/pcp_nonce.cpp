#include "remote/pcp_nonce.hpp"

#include <sys/random.h>

#include <cerrno>
#include <cstdlib>

namespace kestrune {

namespace {
PcpNonce makeNonce() {
    PcpNonce nonce{};
    std::size_t filled = 0;
    while (filled < nonce.size()) {
        const auto got = ::getrandom(nonce.data() + filled, nonce.size() - filled, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            std::abort();  // no random source: a guessable nonce would let others remove our mapping
        }
        filled += static_cast<std::size_t>(got);
    }
    return nonce;
}
}  // namespace

const PcpNonce& processPcpNonce() {
    static const PcpNonce nonce = makeNonce();
    return nonce;
}

}  // namespace kestrune
