// SPDX-License-Identifier: Apache-2.0
#include "master_key_source.h"

#include "master_key.h"
#include "master_key_cache.h"

#include <cstring>

namespace sorvex_impl {
namespace {

// Chooses between a cached, a reused and a freshly derived master key. A capacity of 0 turns the
// cache off: lookups then miss and saves do nothing. ClientMasterKey and ServerMasterKey save a
// derived key at once, while the Find functions only report where the key came from and leave it
// to their caller to call the matching Remember function.
bool CacheOn(const LibraryContext& ctx) noexcept { return ctx.MasterKeyCacheCapacity.load() != 0; }

} // namespace

Result ClientMasterKey(LibraryContext& ctx, const std::uint8_t* peerPublicKey, std::uint8_t* out) noexcept {
    bool derived = false;
    if (Result r = FindClientMasterKey(ctx, peerPublicKey, out, derived); r != Sorvex_Ok) return r;
    // A key found in the cache is not saved again: Save does not look for duplicates, so a second
    // copy could push out another record.
    if (derived) RememberClientMasterKey(ctx, peerPublicKey, out);
    return Sorvex_Ok;
}

Result ServerMasterKey(LibraryContext& ctx, std::uint32_t keyId, const std::uint8_t* peerPublicKey,
                       std::uint8_t* out) noexcept {
    // Every failure counts as a miss here, a null pointer included; the derivation repeats that
    // check and reports it.
    if (CachedServerMasterKey(ctx, keyId, peerPublicKey, out) == Sorvex_Ok) return Sorvex_Ok;
    if (Result r = DeriveServerMasterKey(keyId, peerPublicKey, out); r != Sorvex_Ok) return r;
    RememberServerMasterKey(ctx, keyId, peerPublicKey, out);
    return Sorvex_Ok;
}

Result FindClientMasterKey(LibraryContext& ctx, const std::uint8_t* peerPublicKey, std::uint8_t* out,
                           bool& derived) noexcept {
    derived = false;
    if (CacheOn(ctx) && LookupClientMasterKey(peerPublicKey, out) == Sorvex_Ok) return Sorvex_Ok;
    if (Result r = DeriveClientMasterKey(peerPublicKey, out); r != Sorvex_Ok) return r;
    derived = true;
    return Sorvex_Ok;
}

Result CachedServerMasterKey(LibraryContext& ctx, std::uint32_t keyId, const std::uint8_t* peerPublicKey,
                             std::uint8_t* out) noexcept {
    if (!CacheOn(ctx)) return Sorvex_ErrMTKeyNotFound;
    return LookupServerMasterKey(keyId, peerPublicKey, out);
}

Result FindServerMasterKey(LibraryContext& ctx, std::uint32_t keyId, const std::uint8_t* peerPublicKey,
                           const std::uint8_t* reuseKey, std::uint8_t* out, MasterKeyOrigin& origin) noexcept {
    origin = MasterKeyOrigin::Cache;
    if (CachedServerMasterKey(ctx, keyId, peerPublicKey, out) == Sorvex_Ok) return Sorvex_Ok;
    if (reuseKey != nullptr) {
        origin = MasterKeyOrigin::Reuse;
        // reuseKey must point to kKeySize bytes; this path never looks at the installed server
        // key.
        std::memcpy(out, reuseKey, kKeySize);
        return Sorvex_Ok;
    }
    // Set before the derivation runs, so origin reads Derived even when the call fails.
    origin = MasterKeyOrigin::Derived;
    return DeriveServerMasterKey(keyId, peerPublicKey, out);
}

void RememberClientMasterKey(LibraryContext& ctx, const std::uint8_t* peerPublicKey,
                             const std::uint8_t* masterKey) noexcept {
    if (CacheOn(ctx)) (void)SaveClientMasterKey(ctx, peerPublicKey, masterKey);
}

void RememberServerMasterKey(LibraryContext& ctx, std::uint32_t keyId, const std::uint8_t* peerPublicKey,
                             const std::uint8_t* masterKey) noexcept {
    // keyId must be the id the key was derived under, since later lookups match it together with
    // the peer key.
    if (CacheOn(ctx)) (void)SaveServerMasterKey(ctx, keyId, peerPublicKey, masterKey);
}

} // namespace sorvex_impl
