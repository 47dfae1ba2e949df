#pragma once
// The answer of a fake PCP server: every MAP is granted as 203.0.113.7:40001, unless the request's
// source differs from its client field, which real servers refuse with ADDRESS_MISMATCH (12).
#include <algorithm>
#include <vector>

#include "remote/fake_udp_router.hpp"
#include "remote/pcp_address.hpp"

namespace kestrune::testing {

inline std::vector<Bytes> fakePcpAnswer(const UdpDatagram& request) {
    if (request.payload.size() != 60) return {};
    Bytes answer(request.payload);
    answer[1] = 0x81;
    const bool v4 = request.sourceAddress.find(':') == std::string::npos;
    const auto client = ipv6Bytes(v4 ? "::ffff:" + request.sourceAddress : request.sourceAddress);
    if (!client || !std::equal(client->begin(), client->end(), request.payload.begin() + 8)) answer[3] = 12;
    answer[42] = 0x9C;
    answer[43] = 0x41;
    const auto external = *ipv6Bytes("::ffff:203.0.113.7");
    std::copy(external.begin(), external.end(), answer.begin() + 44);
    return {answer};
}

}  // namespace kestrune::testing
