// SPDX-License-Identifier: Apache-2.0
// Master key agreement: ECDH on P-256 between an own private key and the
// peer's public key; the master key is the shared point's x-coordinate.
#pragma once

#include "core/bytes.h"
#include "core/result.h"
#include "crypto/crypto.h"

#include <cstdint>
#include <memory>

namespace sorvex_impl {

// A private key DER as the derivations use it: parsed once, when it is
// installed; the DER itself is not kept. State is Ok, or the code every
// derivation with it reports (ErrKeyParse or ErrEcdh: a property of the
// key; never ErrOutOfMemory, which refuses the installation instead).
struct InstalledPrivateKey {
    Result State = Sorvex_ErrKeyParse;
    std::shared_ptr<crypto::PrivateKey> Key;
};

// Parses a private key DER of length bytes (at most 128; a null key with
// length 0 is the empty DER) as the 128-byte buffer it was always read
// from: the bytes past it are zero. Call it outside every lock. Gives
// ErrOutOfMemory when memory ran out (out is then left as it was, so that
// the caller keeps what it had), otherwise Ok with out holding the key and
// the code of its parse.
[[nodiscard]] Result ParseInstalledKey(const std::uint8_t* der, std::uint32_t length,
                                       InstalledPrivateKey& out) noexcept;

// ECDH between an installed private key and a 91-byte peer public key.
// Writes 32 bytes to out on success only. ErrKeyParse, ErrEcdh (also for a
// key that is not a valid P-256 key), ErrRandom (the generator is not
// seeded), ErrOutOfMemory.
[[nodiscard]] Result DeriveMasterKey(const InstalledPrivateKey& privateKey, const std::uint8_t* peerPublicKey,
                                     std::uint8_t* out) noexcept;

// Client side: with the own private key.
[[nodiscard]] Result DeriveClientMasterKey(const std::uint8_t* peerPublicKey, std::uint8_t* out) noexcept;

// Server side: with the private key installed under keyId (ErrNoServerKey
// when there is none).
[[nodiscard]] Result DeriveServerMasterKey(std::uint32_t keyId, const std::uint8_t* peerPublicKey,
                                           std::uint8_t* out) noexcept;

} // namespace sorvex_impl
