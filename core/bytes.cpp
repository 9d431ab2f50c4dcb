// SPDX-License-Identifier: Apache-2.0
#include "bytes.h"

#include <cstring>

namespace sorvex_impl {

namespace {
// Called through a volatile pointer, so that the compiler cannot prove the
// stores dead and drop them.
void* (*const volatile g_set)(void*, int, std::size_t) = std::memset;
} // namespace

void Wipe(void* data, std::size_t size) noexcept {
    if (size != 0) g_set(data, 0, size);
}

bool EqualConstTime(const std::uint8_t* a, const std::uint8_t* b, std::size_t size) noexcept {
    // Eight bytes at a time (the data path compares three 32-byte values per
    // package). The empty asm hides the running difference from the
    // optimiser, so that it cannot turn the loop into an early exit.
    std::uint64_t diff = 0;
    std::size_t i = 0;
    for (; i + 8 <= size; i += 8) {
        std::uint64_t x;
        std::uint64_t y;
        std::memcpy(&x, a + i, 8);
        std::memcpy(&y, b + i, 8);
        diff |= x ^ y;
#if defined(__GNUC__)
        __asm__ volatile("" : "+r"(diff));
#endif
    }
    for (; i < size; ++i) {
        diff |= static_cast<std::uint64_t>(a[i] ^ b[i]);
#if defined(__GNUC__)
        __asm__ volatile("" : "+r"(diff));
#endif
    }
    return diff == 0;
}

} // namespace sorvex_impl
