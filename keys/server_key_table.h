// SPDX-License-Identifier: Apache-2.0
// The ServerKeyTable: server key pairs by 32-bit key id, in ascending order.
// Every access holds ContextLock for the container operation and the copy.
#pragma once

#include "core/context.h"
#include "core/result.h"

#include <array>
#include <cstdint>

namespace sorvex_impl {

// Inserts or replaces the record under keyId. Refuses (ErrInvalidParam,
// table unchanged) a length above 128 or a null key with a nonzero length;
// ErrOutOfMemory when the table cannot grow.
[[nodiscard]] Result InstallServerKey(LibraryContext& ctx, std::uint32_t keyId, const std::uint8_t* publicKey,
                                      std::uint32_t publicKeyLength, const std::uint8_t* privateKey,
                                      std::uint32_t privateKeyLength) noexcept;

[[nodiscard]] bool HasServerKey(LibraryContext& ctx, std::uint32_t keyId) noexcept;

// The record's parsed private key, or its 128-byte public key buffer;
// false when there is no record under keyId.
[[nodiscard]] bool CopyServerPrivateKey(LibraryContext& ctx, std::uint32_t keyId,
                                        InstalledPrivateKey& out) noexcept;
[[nodiscard]] bool CopyServerPublicKey(LibraryContext& ctx, std::uint32_t keyId,
                                       std::array<std::uint8_t, kKeyBufferSize>& out) noexcept;

} // namespace sorvex_impl
