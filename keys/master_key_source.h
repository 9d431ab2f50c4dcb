// SPDX-License-Identifier: Apache-2.0
// Where the request paths get a master key: from the cache when it is on
// and holds one for the peer, otherwise by a derivation whose result then
// enters the cache. A save that runs out of memory fails nothing: the cache
// only spares later derivations.
#pragma once

#include "core/context.h"
#include "core/result.h"

#include <cstdint>

namespace sorvex {

[[nodiscard]] Result ClientMasterKey(LibraryContext& ctx, const std::uint8_t* peerPublicKey,
                                     std::uint8_t* out) noexcept;
[[nodiscard]] Result ServerMasterKey(LibraryContext& ctx, std::uint32_t keyId, const std::uint8_t* peerPublicKey,
                                     std::uint8_t* out) noexcept;

// The two halves of ServerMasterKey, for a caller that decides between
// them itself: the cache (ErrMTKeyNotFound also when it is off), and the
// derivation whose result then enters the cache.
[[nodiscard]] Result CachedServerMasterKey(LibraryContext& ctx, std::uint32_t keyId,
                                           const std::uint8_t* peerPublicKey, std::uint8_t* out) noexcept;
[[nodiscard]] Result DeriveAndCacheServerMasterKey(LibraryContext& ctx, std::uint32_t keyId,
                                                   const std::uint8_t* peerPublicKey, std::uint8_t* out) noexcept;

} // namespace sorvex
