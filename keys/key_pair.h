// SPDX-License-Identifier: Apache-2.0
// P-256 key pairs as DER, the client's own key pair and the server key pairs.
#pragma once

#include "core/context.h"
#include "core/result.h"

#include <cstdint>

namespace sorvex_impl {

// Generates a key pair from the library's generator (seeded afresh with
// "gen_key" first). publicKey receives 91 bytes, privateKey at most 122.
[[nodiscard]] Result GenerateKeyPair(std::uint8_t* publicKey, std::uint32_t* publicKeyLength,
                                     std::uint8_t* privateKey, std::uint32_t* privateKeyLength) noexcept;

// Installs the client's own key pair and empties the master key cache,
// whose records were derived with the old private key.
[[nodiscard]] Result SetOwnKeyPair(LibraryContext& ctx, const std::uint8_t* publicKey,
                                   std::uint32_t publicKeyLength, const std::uint8_t* privateKey,
                                   std::uint32_t privateKeyLength) noexcept;

} // namespace sorvex_impl
