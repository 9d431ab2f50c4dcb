// SPDX-License-Identifier: Apache-2.0
#include "master_key_cache.h"

#include "core/fault.h"
#include "key_store.h"

#include <cstring>
#include <mutex>
#include <new>

namespace sorvex_impl {
namespace {

// Keeps derived master keys in one mutex-guarded vector that client and server records share. Both
// save functions build a record and pass it to Save, which appends it and may then drop the front
// one; both lookups scan from the front through Lookup, each with its own match test. Evict picks
// when a save drops a record: client saves do so at capacity, server saves only above it, so a
// server save can leave one record more than the capacity.
enum class Evict { AtCapacity, OverCapacity };

Result Save(const LibraryContext& ctx, MasterKeyRecord& record, Evict evict) noexcept {
    const std::size_t capacity = ctx.MasterKeyCacheCapacity.load();
    MasterKeyCache& keys = Keys().Cache;
    std::lock_guard<std::mutex> lock(keys.Lock);
    auto& cache = keys.Records;
    const std::size_t before = cache.size();
    try {
        // Append first: if the cache cannot grow, nothing has changed.
        if (AllocationRefused()) throw std::bad_alloc();
        cache.push_back(record);
    } catch (const std::bad_alloc&) {
        return Sorvex_ErrOutOfMemory;
    }
    // before does not count the new record. With capacity 4 and 4 records held, a client save ends
    // at 4 and a server save at 5; with 5 held, both end at 5.
    const bool full = evict == Evict::AtCapacity ? before >= capacity : before > capacity;
    // Testing before keeps a capacity of 0 from erasing the record just appended to an empty
    // cache.
    if (full && before > 0) cache.erase(cache.begin());
    return Sorvex_Ok;
}

template <typename Match>
Result Lookup(std::uint8_t* out, Match match) noexcept {
    MasterKeyCache& cache = Keys().Cache;
    std::lock_guard<std::mutex> lock(cache.Lock);
    for (const MasterKeyRecord& record : cache.Records) {
        if (match(record)) {
            // The first match wins, so a duplicate saved later stays unseen until the older record
            // is evicted.
            std::memcpy(out, record.MasterKey.data(), kKeySize);
            return Sorvex_Ok;
        }
    }
    return Sorvex_ErrMTKeyNotFound;
}

bool SamePeer(const MasterKeyRecord& record, const std::uint8_t* peerPublicKey) noexcept {
    return EqualConstTime(record.PeerPublicKey.data(), peerPublicKey, kPublicKeySize);
}

} // namespace

Result SaveClientMasterKey(const LibraryContext& ctx, const std::uint8_t* peerPublicKey,
                           const std::uint8_t* masterKey) noexcept {
    if (peerPublicKey == nullptr || masterKey == nullptr) return Sorvex_ErrInvalidParam;
    MasterKeyRecord record;
    std::memcpy(record.PeerPublicKey.data(), peerPublicKey, kPublicKeySize);
    std::memcpy(record.MasterKey.data(), masterKey, kKeySize);
    return Save(ctx, record, Evict::AtCapacity);
}

Result LookupClientMasterKey(const std::uint8_t* peerPublicKey, std::uint8_t* out) noexcept {
    if (peerPublicKey == nullptr || out == nullptr) return Sorvex_ErrInvalidParam;
    return Lookup(out, [&](const MasterKeyRecord& r) { return SamePeer(r, peerPublicKey); });
}

Result SaveServerMasterKey(const LibraryContext& ctx, std::uint32_t keyId, const std::uint8_t* peerPublicKey,
                           const std::uint8_t* masterKey) noexcept {
    if (peerPublicKey == nullptr || masterKey == nullptr) return Sorvex_ErrInvalidParam;
    MasterKeyRecord record;
    record.HasKeyId = true;
    record.KeyId = keyId;
    std::memcpy(record.PeerPublicKey.data(), peerPublicKey, kPublicKeySize);
    std::memcpy(record.MasterKey.data(), masterKey, kKeySize);
    return Save(ctx, record, Evict::OverCapacity);
}

Result LookupServerMasterKey(std::uint32_t keyId, const std::uint8_t* peerPublicKey,
                             std::uint8_t* out) noexcept {
    if (peerPublicKey == nullptr || out == nullptr) return Sorvex_ErrInvalidParam;
    return Lookup(out, [&](const MasterKeyRecord& r) {
        // A client record has KeyId 0, so without HasKeyId it would match a lookup for id 0.
        return r.HasKeyId && r.KeyId == keyId && SamePeer(r, peerPublicKey);
    });
}

void EmptyMasterKeyCache() noexcept {
    // Its storage is released too: an emptied cache holds no memory.
    std::vector<MasterKeyRecord> released;
    MasterKeyCache& cache = Keys().Cache;
    // Declared after released, so the mutex is unlocked before the old records are wiped and
    // freed.
    std::lock_guard<std::mutex> lock(cache.Lock);
    released.swap(cache.Records);
}

} // namespace sorvex_impl
