// SPDX-License-Identifier: Apache-2.0
// HMAC-SHA-256 with the key's inner and outer pad states computed once:
// each message then costs two SHA-256 compressions and no allocation.
#pragma once

#include "bytes.h"

#include <mbedtls/sha256.h>

#include <cstdint>

namespace sorvex {

inline constexpr std::size_t kTagSize = 32;

struct HmacKey {
    mbedtls_sha256_context Inner; // has absorbed key XOR ipad
    mbedtls_sha256_context Outer; // has absorbed key XOR opad

    HmacKey() noexcept;
    HmacKey(const HmacKey&) = delete;
    HmacKey& operator=(const HmacKey&) = delete;
    ~HmacKey(); // wipes both states
};

// key must be at most 64 bytes (the library's keys are 32).
[[nodiscard]] bool HmacSetKey(HmacKey& hmac, Bytes key) noexcept;
[[nodiscard]] bool HmacCompute(const HmacKey& hmac, Bytes message, std::uint8_t* tag) noexcept;

} // namespace sorvex
