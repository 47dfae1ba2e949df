#pragma once
// Records what the wiping allocator gives back while it lives: each block as it was before its wipe
// and as it was after.
#include <algorithm>
#include <cstdint>
#include <string_view>
#include <vector>

#include "base/secure_bytes.hpp"

namespace kestrune::testing {

class WipedBlocks {
  public:
    WipedBlocks() {
        before().clear();
        after().clear();
        wipedBlockObserver = &record;
    }
    ~WipedBlocks() { wipedBlockObserver = nullptr; }
    WipedBlocks(const WipedBlocks&) = delete;
    WipedBlocks& operator=(const WipedBlocks&) = delete;

    // Whether some block held these bytes before it was wiped.
    bool held(std::string_view bytes) const {
        for (const auto& block : before()) {
            const std::string_view text(reinterpret_cast<const char*>(block.data()), block.size());
            if (text.find(bytes) != std::string_view::npos) return true;
        }
        return false;
    }
    bool held(const void* p, std::size_t n) const { return held({static_cast<const char*>(p), n}); }
    bool allZeroAfterWipe() const {
        return std::all_of(after().begin(), after().end(), [](const Block& b) {
            return std::all_of(b.begin(), b.end(), [](std::uint8_t v) { return v == 0; });
        });
    }
    std::size_t count() const { return after().size(); }

  private:
    using Block = std::vector<std::uint8_t>;
    static std::vector<Block>& before() {
        static std::vector<Block> blocks;
        return blocks;
    }
    static std::vector<Block>& after() {
        static std::vector<Block> blocks;
        return blocks;
    }
    static void record(const void* block, std::size_t size, bool wiped) {
        const auto* p = static_cast<const std::uint8_t*>(block);
        (wiped ? after() : before()).emplace_back(p, p + size);
    }
};

}  // namespace kestrune::testing
