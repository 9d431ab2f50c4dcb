// SPDX-License-Identifier: Apache-2.0
#include "crypto/crypto.h"

namespace sorvex_impl::SORVEX_CRYPTO_NS {
namespace {

// The group order n of P-256, big-endian.
constexpr std::uint8_t kOrder[kScalarSize] = {
    0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    0xBC, 0xE6, 0xFA, 0xAD, 0xA7, 0x17, 0x9E, 0x84, 0xF3, 0xB9, 0xCA, 0xC2, 0xFC, 0x63, 0x25, 0x51};

} // namespace

bool ScalarInRange(const Scalar& d) noexcept {
    // d - n computed byte by byte from the least significant end: the final
    // borrow says d < n. No branch and no index depends on d.
    unsigned borrow = 0;
    unsigned nonzero = 0;
    for (std::size_t i = kScalarSize; i-- > 0;) {
        const unsigned diff = static_cast<unsigned>(d.Bytes[i]) - kOrder[i] - borrow;
        borrow = (diff >> 8) & 1;
        nonzero |= d.Bytes[i];
    }
    return (borrow & static_cast<unsigned>(nonzero != 0)) != 0;
}

} // namespace sorvex_impl::SORVEX_CRYPTO_NS
