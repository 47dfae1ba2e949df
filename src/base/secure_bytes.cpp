/*
 * Wipes memory through explicit_bzero; a null pointer or zero length does nothing.
 */
#include "base/secure_bytes.hpp"

#include <string.h>

namespace kestrune {

void wipeMemory(void* p, std::size_t n) noexcept {
    if (p && n) ::explicit_bzero(p, n);
}

}  // namespace kestrune
