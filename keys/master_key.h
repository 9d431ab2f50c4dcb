// SPDX-License-Identifier: Apache-2.0
// Master key agreement: ECDH on P-256 between an own private key and the
// peer's public key; the master key is the shared point's x-coordinate.
#pragma once

#include "core/context.h"
#include "core/result.h"

#include <cstdint>

namespace sorvex_impl {

// Parses a private key DER (the whole 128-byte buffer) once, at
// installation, into what every later derivation with it uses.
[[nodiscard]] InstalledPrivateKey ParseInstalledKey(Bytes der) noexcept;

// ECDH between an installed private key and a 91-byte peer public key.
// Writes 32 bytes to out on success only. ErrKeyParse, ErrEcdh (also for a
// key that is not a valid P-256 key), ErrRandom (the generator is not
// seeded), ErrOutOfMemory.
[[nodiscard]] Result DeriveMasterKey(const InstalledPrivateKey& privateKey, const std::uint8_t* peerPublicKey,
                                     std::uint8_t* out) noexcept;

// Client side: with the own private key.
[[nodiscard]] Result DeriveClientMasterKey(LibraryContext& ctx, const std::uint8_t* peerPublicKey,
                                           std::uint8_t* out) noexcept;

// Server side: with the private key installed under keyId (ErrNoServerKey
// when there is none).
[[nodiscard]] Result DeriveServerMasterKey(LibraryContext& ctx, std::uint32_t keyId,
                                           const std::uint8_t* peerPublicKey, std::uint8_t* out) noexcept;

} // namespace sorvex_impl
