#pragma once
// Buffers for key material (the host secret, the keys derived from it, their stored form): every
// block such a buffer gives back is wiped first, so neither a copy, a reallocation nor the last
// destruction leaves the bytes behind in freed memory.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kestrune {

// Zeroes n bytes in a way the compiler may not drop.
void wipeMemory(void* p, std::size_t n) noexcept;

// For tests: sees every block given back, once just before its wipe (wiped false) and once just after
// (wiped true), before it goes back to the heap.
using WipedBlockObserver = void (*)(const void* block, std::size_t size, bool wiped);
inline WipedBlockObserver wipedBlockObserver = nullptr;

template <class T>
struct WipingAllocator {
    using value_type = T;
    WipingAllocator() noexcept = default;
    template <class U>
    WipingAllocator(const WipingAllocator<U>&) noexcept {}

    T* allocate(std::size_t n) { return std::allocator<T>{}.allocate(n); }
    void deallocate(T* p, std::size_t n) noexcept {
        if (wipedBlockObserver) wipedBlockObserver(p, n * sizeof(T), false);
        wipeMemory(p, n * sizeof(T));
        if (wipedBlockObserver) wipedBlockObserver(p, n * sizeof(T), true);
        std::allocator<T>{}.deallocate(p, n);
    }
    template <class U>
    bool operator==(const WipingAllocator<U>&) const noexcept {
        return true;
    }
};

using SecureBytes = std::vector<std::uint8_t, WipingAllocator<std::uint8_t>>;
using SecureText = std::basic_string<char, std::char_traits<char>, WipingAllocator<char>>;

}  // namespace kestrune
