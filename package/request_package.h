// SPDX-License-Identifier: Apache-2.0
// The RequestPackage (type 1), the handshake message: header, the session
// key under the master key (two AES-256 blocks), the sender's public key,
// an optional body under the session key, and the tag. This file holds the
// session key it carries, both ways, for every build and reception.
#pragma once

#include "core/bytes.h"
#include "core/result.h"
#include "package.h"

#include <cstdint>

namespace sorvex_impl {

// Each half of the session key is one AES-256 block under the master key.
[[nodiscard]] Result EncryptCarriedSessionKey(const std::uint8_t* masterKey, const std::uint8_t* sessionKey,
                                              std::uint8_t* out) noexcept;
[[nodiscard]] Result DecryptCarriedSessionKey(const std::uint8_t* masterKey, Bytes encrypted,
                                              SecretKey& sessionKey) noexcept;

} // namespace sorvex_impl
