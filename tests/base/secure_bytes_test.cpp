#include "base/secure_bytes.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

using namespace kestrune;

namespace {

// What each block looked like on its way back to the heap.
std::vector<std::vector<std::uint8_t>> released;

void record(const void* block, std::size_t size) {
    const auto* p = static_cast<const std::uint8_t*>(block);
    released.emplace_back(p, p + size);
}

bool allZero(const std::vector<std::uint8_t>& block) {
    return std::all_of(block.begin(), block.end(), [](std::uint8_t b) { return b == 0; });
}

struct Observe {
    Observe() {
        released.clear();
        wipedBlockObserver = &record;
    }
    ~Observe() { wipedBlockObserver = nullptr; }
};

}  // namespace

TEST(SecureBytes, EveryBlockIsZeroWhenItGoesBackToTheHeap) {
    Observe observe;
    {
        SecureBytes key(32, 0xa5);
        SecureBytes copy = key;
        for (int i = 0; i < 100; ++i) key.push_back(0x5a);  // reallocations free the older blocks
        SecureText text(200, 's');
        text += text;
    }
    ASSERT_GE(released.size(), 4u);
    for (const auto& block : released) EXPECT_TRUE(allZero(block)) << block.size();
}
