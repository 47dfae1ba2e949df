// make_fuzz_seeds TARGET DIR: writes the large seeds of one fuzz target into DIR, so that libFuzzer
// starts from the decoder's worst shapes without megabytes of them kept in the repository. Each seed
// fits the -max_len that scripts/run-fuzzers.sh gives.
#include <cstdio>
#include <fstream>
#include <string>

#include "protocol/hostile_payloads.hpp"
#include "protocol/wire_framer.hpp"

namespace {

constexpr std::size_t kMaxLen = 1 << 20;

std::string fileName(std::string name) {
    for (auto& c : name)
        if (c == ' ') c = '_';
    return name;
}

bool write(const std::string& path, const kestrune::Bytes& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return bool(out);
}

}  // namespace

int main(int argc, char** argv) {
    using namespace kestrune;
    if (argc != 3) {
        std::fprintf(stderr, "usage: make_fuzz_seeds control_message|wire_framer DIR\n");
        return 2;
    }
    const std::string target = argv[1];
    const std::string dir = argv[2];
    // The framer target spends its first byte on the piece size and reads frames after it.
    const bool framed = target == "wire_framer";
    if (!framed && target != "control_message") {
        std::fprintf(stderr, "make_fuzz_seeds: no large seeds for %s\n", argv[1]);
        return 2;
    }
    const std::size_t size = framed ? kMaxLen - 1 - kFrameHeaderSize : kMaxLen;
    for (const auto& seed : hostilePayloads(size)) {
        Bytes bytes = seed.payload;
        if (framed) {
            bytes = encodeFrame(1, seed.payload);
            bytes.insert(bytes.begin(), std::uint8_t{31});
        }
        if (!write(dir + "/large_" + fileName(seed.name), bytes)) {
            std::fprintf(stderr, "make_fuzz_seeds: cannot write into %s\n", dir.c_str());
            return 1;
        }
    }
    return 0;
}
