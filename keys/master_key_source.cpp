// SPDX-License-Identifier: Apache-2.0
#include "master_key_source.h"

#include "master_key.h"
#include "master_key_cache.h"

namespace sorvex {
namespace {

bool CacheOn(const LibraryContext& ctx) noexcept { return ctx.MasterKeyCacheCapacity.load() != 0; }

} // namespace

Result ClientMasterKey(LibraryContext& ctx, const std::uint8_t* peerPublicKey, std::uint8_t* out) noexcept {
    if (CacheOn(ctx) && LookupClientMasterKey(ctx, peerPublicKey, out) == Sorvex_Ok) return Sorvex_Ok;
    if (Result r = DeriveClientMasterKey(ctx, peerPublicKey, out); r != Sorvex_Ok) return r;
    if (CacheOn(ctx)) (void)SaveClientMasterKey(ctx, peerPublicKey, out);
    return Sorvex_Ok;
}

Result ServerMasterKey(LibraryContext& ctx, std::uint32_t keyId, const std::uint8_t* peerPublicKey,
                       std::uint8_t* out) noexcept {
    if (CachedServerMasterKey(ctx, keyId, peerPublicKey, out) == Sorvex_Ok) return Sorvex_Ok;
    return DeriveAndCacheServerMasterKey(ctx, keyId, peerPublicKey, out);
}

Result CachedServerMasterKey(LibraryContext& ctx, std::uint32_t keyId, const std::uint8_t* peerPublicKey,
                             std::uint8_t* out) noexcept {
    if (!CacheOn(ctx)) return Sorvex_ErrMTKeyNotFound;
    return LookupServerMasterKey(ctx, keyId, peerPublicKey, out);
}

Result DeriveAndCacheServerMasterKey(LibraryContext& ctx, std::uint32_t keyId, const std::uint8_t* peerPublicKey,
                                     std::uint8_t* out) noexcept {
    if (Result r = DeriveServerMasterKey(ctx, keyId, peerPublicKey, out); r != Sorvex_Ok) return r;
    if (CacheOn(ctx)) (void)SaveServerMasterKey(ctx, keyId, peerPublicKey, out);
    return Sorvex_Ok;
}

} // namespace sorvex
