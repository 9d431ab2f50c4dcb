// SPDX-License-Identifier: Apache-2.0
#include "hmac.h"

#include "fault.h"
#include "mbed_guard.h"

namespace sorvex {
namespace {

constexpr std::size_t kBlockSize = 64;

} // namespace

HmacKey::HmacKey() noexcept {
    mbedtls_sha256_init(&Inner);
    mbedtls_sha256_init(&Outer);
}

HmacKey::~HmacKey() {
    mbedtls_sha256_free(&Inner);
    mbedtls_sha256_free(&Outer);
}

// Absorbs one full block into each state, from which HmacCompute then starts. A refused key length
// or an armed fault leaves the earlier key in place; a failure after the reset below does not.
bool HmacSetKey(HmacKey& hmac, Bytes key) noexcept {
    if (key.size() > kBlockSize || TakeFault(FaultPoint::Hmac) != FaultKind::None) return false;
    Secret<kBlockSize> ipad;
    Secret<kBlockSize> opad;
    // A shorter key counts as zero-padded to 64 bytes: with 32 key bytes, bytes 32 to 63 are plain
    // 0x36 in ipad and 0x5c in opad.
    for (std::size_t i = 0; i < kBlockSize; ++i) {
        const std::uint8_t k = i < key.size() ? key[i] : 0;
        ipad.Bytes[i] = static_cast<std::uint8_t>(k ^ 0x36);
        opad.Bytes[i] = static_cast<std::uint8_t>(k ^ 0x5c);
    }
    // Freeing first wipes the states of an earlier key; the constructor has initialised both, so
    // this also holds on first use.
    mbedtls_sha256_free(&hmac.Inner);
    mbedtls_sha256_free(&hmac.Outer);
    mbedtls_sha256_init(&hmac.Inner);
    mbedtls_sha256_init(&hmac.Outer);
    return mbedtls_sha256_starts_ret(&hmac.Inner, 0) == 0 &&
           mbedtls_sha256_update_ret(&hmac.Inner, ipad.data(), kBlockSize) == 0 &&
           mbedtls_sha256_starts_ret(&hmac.Outer, 0) == 0 &&
           mbedtls_sha256_update_ret(&hmac.Outer, opad.data(), kBlockSize) == 0;
}

bool HmacCompute(const HmacKey& hmac, Bytes message, std::uint8_t* tag) noexcept {
    if (TakeFault(FaultPoint::Hmac) != FaultKind::None) return false;
    Secret<kTagSize> innerDigest;
    Sha256Context inner;
    // Works on a copy, so the keyed state stays unchanged and serves the next message.
    mbedtls_sha256_clone(inner.get(), &hmac.Inner);
    if (mbedtls_sha256_update_ret(inner.get(), message.data(), message.size()) != 0 ||
        mbedtls_sha256_finish_ret(inner.get(), innerDigest.data()) != 0)
        return false;
    Sha256Context outer;
    mbedtls_sha256_clone(outer.get(), &hmac.Outer);
    return mbedtls_sha256_update_ret(outer.get(), innerDigest.data(), kTagSize) == 0 &&
           mbedtls_sha256_finish_ret(outer.get(), tag) == 0;
}

} // namespace sorvex
