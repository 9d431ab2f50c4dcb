// SPDX-License-Identifier: Apache-2.0
// The MasterKeyCache: a bounded first-in-first-out list of derived master
// keys, keyed by peer public key (client side) or by key id and peer public
// key (server side). Whole work under ContextLock, nothing else under it.
#pragma once

#include "core/context.h"
#include "core/result.h"

#include <cstdint>

namespace sorvex_impl {

// Client side: drops the oldest record when the cache holds capacity or
// more records, then appends. ErrInvalidParam, ErrOutOfMemory.
[[nodiscard]] Result SaveClientMasterKey(LibraryContext& ctx, const std::uint8_t* peerPublicKey,
                                         const std::uint8_t* masterKey) noexcept;
// First record from the oldest with that public key, whatever its key id.
[[nodiscard]] Result LookupClientMasterKey(LibraryContext& ctx, const std::uint8_t* peerPublicKey,
                                           std::uint8_t* out) noexcept;

// Server side: drops the oldest record only when the cache holds more than
// capacity records, then appends.
[[nodiscard]] Result SaveServerMasterKey(LibraryContext& ctx, std::uint32_t keyId,
                                         const std::uint8_t* peerPublicKey,
                                         const std::uint8_t* masterKey) noexcept;
// First record from the oldest with that key id and public key.
[[nodiscard]] Result LookupServerMasterKey(LibraryContext& ctx, std::uint32_t keyId,
                                           const std::uint8_t* peerPublicKey, std::uint8_t* out) noexcept;

} // namespace sorvex_impl
