// SPDX-License-Identifier: Apache-2.0
// Where the request paths get a master key: from the cache when it is on
// and holds one for the peer, otherwise by a derivation. A save that runs
// out of memory fails nothing: the cache only spares later derivations.
#pragma once

#include "core/context.h"
#include "core/result.h"

#include <cstdint>

namespace sorvex_impl {

// For the update: cache or derivation, and a derived key enters the cache
// at once (it stays there even if the build that follows fails).
[[nodiscard]] Result ClientMasterKey(LibraryContext& ctx, const std::uint8_t* peerPublicKey,
                                     std::uint8_t* out) noexcept;
[[nodiscard]] Result ServerMasterKey(LibraryContext& ctx, std::uint32_t keyId, const std::uint8_t* peerPublicKey,
                                     std::uint8_t* out) noexcept;

// For the receptions, which save a derived key only once the request has
// passed every check: cache or derivation, with derived telling which.
[[nodiscard]] Result FindClientMasterKey(LibraryContext& ctx, const std::uint8_t* peerPublicKey, std::uint8_t* out,
                                         bool& derived) noexcept;
// The server's cache alone (ErrMTKeyNotFound also when it is off).
[[nodiscard]] Result CachedServerMasterKey(LibraryContext& ctx, std::uint32_t keyId,
                                           const std::uint8_t* peerPublicKey, std::uint8_t* out) noexcept;

// Where a server's reception found its master key.
enum class MasterKeyOrigin : std::uint8_t { Cache, Reuse, Derived };

// For the server's receptions: the cache is asked first; then reuseKey
// (the Session's master key, when a repeated request from the peer of its
// key pair under the same key id may reuse it; else null) is taken; else
// the key is derived. origin tells which. Saves nothing.
[[nodiscard]] Result FindServerMasterKey(LibraryContext& ctx, std::uint32_t keyId, const std::uint8_t* peerPublicKey,
                                         const std::uint8_t* reuseKey, std::uint8_t* out,
                                         MasterKeyOrigin& origin) noexcept;

// Saves a derived key when the cache is on.
void RememberClientMasterKey(LibraryContext& ctx, const std::uint8_t* peerPublicKey,
                             const std::uint8_t* masterKey) noexcept;
void RememberServerMasterKey(LibraryContext& ctx, std::uint32_t keyId, const std::uint8_t* peerPublicKey,
                             const std::uint8_t* masterKey) noexcept;

} // namespace sorvex_impl
