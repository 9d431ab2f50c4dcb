// SPDX-License-Identifier: Apache-2.0
// P-256 key pairs as DER: their generation, and the client's own key pair.
#pragma once

#include "core/bytes.h"
#include "core/result.h"
#include "master_key.h"

#include <array>
#include <cstdint>
#include <mutex>

namespace sorvex_impl {

// The client's own key pair, as installed: the public key DER in its
// 128-byte buffer (a request carries its first 91 bytes) and the private
// key parsed. Lock is held only to copy them in or out, never while a key
// is parsed or used.
struct OwnKeyPair {
    std::mutex Lock;
    std::array<std::uint8_t, kKeyBufferSize> PublicKey{};
    InstalledPrivateKey PrivateKey;
};

// Generates a key pair from the library's generator (seeded afresh with
// "gen_key" first). publicKey receives 91 bytes, privateKey at most 122.
[[nodiscard]] Result GenerateKeyPair(std::uint8_t* publicKey, std::uint32_t* publicKeyLength,
                                     std::uint8_t* privateKey, std::uint32_t* privateKeyLength) noexcept;

// Installs the client's own key pair and empties the master key cache,
// whose records were derived with the old private key. ErrInvalidParam (a
// null key, a length of 0 or above 128) and ErrOutOfMemory (while the
// private key was parsed) change nothing. A key that does not parse is
// installed: every derivation with it reports why.
[[nodiscard]] Result SetOwnKeyPair(const std::uint8_t* publicKey, std::uint32_t publicKeyLength,
                                   const std::uint8_t* privateKey, std::uint32_t privateKeyLength) noexcept;

// Copies of the installed pair, taken under the lock.
void CopyOwnPublicKey(std::array<std::uint8_t, kKeyBufferSize>& out) noexcept;
[[nodiscard]] InstalledPrivateKey OwnPrivateKey() noexcept;

} // namespace sorvex_impl
