// SPDX-License-Identifier: Apache-2.0
// Checking that a public and a private key DER are one P-256 pair, for a
// host that wants to know before it installs them.
#pragma once

#include "core/result.h"

#include <cstdint>

namespace sorvex_impl {

// Ok when the private key's scalar times G is the public key's point (and
// the point the private key may carry is the same). ErrInvalidParam for a
// null pointer or a length of 0 or above 128; ErrKeyParse when a key does
// not parse or holds a point off the curve; ErrEcdh for a key of another
// curve, or two keys that are not one pair; ErrOutOfMemory. Installs
// nothing and needs no generator.
[[nodiscard]] Result CheckKeyPair(const std::uint8_t* publicKey, std::uint32_t publicKeyLength,
                                  const std::uint8_t* privateKey, std::uint32_t privateKeyLength) noexcept;

} // namespace sorvex_impl
