// SPDX-License-Identifier: Apache-2.0
#include "bytes.h"

#include <mbedtls/platform_util.h>

namespace sorvex {

void Wipe(void* data, std::size_t size) noexcept {
    mbedtls_platform_zeroize(data, size);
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
