// SPDX-License-Identifier: Apache-2.0
// The MasterKeyCache: a bounded first-in-first-out list of derived master
// keys, keyed by peer public key (client side) or by key id and peer public
// key (server side). Its capacity is the LibraryContext's setting
// (Sorvex_InitLib). Lock is held for the whole container operation and
// nothing else.
#pragma once

#include "core/bytes.h"
#include "core/context.h"
#include "core/result.h"

#include <cstdint>
#include <mutex>
#include <vector>

namespace sorvex_impl {

// Copied in and out whole; wipes itself when it dies, so that no copy of a
// key outlives its use (including the copies the container leaves behind
// when it moves its elements).
struct MasterKeyRecord {
    // Records saved on the client side belong to no server key id; a
    // server-side lookup must never match them, whatever id it asks for.
    bool HasKeyId = false;
    std::uint32_t KeyId = 0;
    PublicKey PeerPublicKey{};
    Key MasterKey{};

    MasterKeyRecord() = default;
    MasterKeyRecord(const MasterKeyRecord&) = default;
    MasterKeyRecord& operator=(const MasterKeyRecord&) = default;
    ~MasterKeyRecord() { WipeObject(MasterKey); }
};

struct MasterKeyCache {
    std::mutex Lock;
    std::vector<MasterKeyRecord> Records; // oldest first
};

// Client side: drops the oldest record when the cache holds capacity or
// more records, then appends. ErrInvalidParam, ErrOutOfMemory.
[[nodiscard]] Result SaveClientMasterKey(const LibraryContext& ctx, const std::uint8_t* peerPublicKey,
                                         const std::uint8_t* masterKey) noexcept;
// First record from the oldest with that public key, whatever its key id.
[[nodiscard]] Result LookupClientMasterKey(const std::uint8_t* peerPublicKey, std::uint8_t* out) noexcept;

// Server side: drops the oldest record only when the cache holds more than
// capacity records, then appends.
[[nodiscard]] Result SaveServerMasterKey(const LibraryContext& ctx, std::uint32_t keyId,
                                         const std::uint8_t* peerPublicKey,
                                         const std::uint8_t* masterKey) noexcept;
// First record from the oldest with that key id and public key.
[[nodiscard]] Result LookupServerMasterKey(std::uint32_t keyId, const std::uint8_t* peerPublicKey,
                                           std::uint8_t* out) noexcept;

// Empties the cache and releases its storage (the records wipe themselves).
void EmptyMasterKeyCache() noexcept;

} // namespace sorvex_impl
