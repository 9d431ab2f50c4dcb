// SPDX-License-Identifier: Apache-2.0
#include "bytes.h"

#include <cstring>

namespace sorvex {

namespace {
// Called through a volatile pointer, so that the compiler cannot prove the
// stores dead and drop them.
void* (*const volatile g_set)(void*, int, std::size_t) = std::memset;
} // namespace

void Wipe(void* data, std::size_t size) noexcept {
    if (size != 0) g_set(data, 0, size);
}

bool EqualConstTime(const std::uint8_t* a, const std::uint8_t* b, std::size_t size) noexcept {
    // volatile keeps the compiler from turning the loop into an early exit.
    const volatile std::uint8_t* va = a;
    const volatile std::uint8_t* vb = b;
    std::uint8_t diff = 0;
    for (std::size_t i = 0; i < size; ++i) diff = static_cast<std::uint8_t>(diff | (va[i] ^ vb[i]));
    return diff == 0;
}

} // namespace sorvex
