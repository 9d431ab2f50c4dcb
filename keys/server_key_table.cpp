// SPDX-License-Identifier: Apache-2.0
#include "server_key_table.h"

#include "core/fault.h"
#include "key_store.h"

#include <cstring>
#include <new>
#include <utility>

namespace sorvex_impl {

// Each function takes the table's lock for itself, so two calls in a row are not one step: a key
// that one call finds may be replaced or gone by the next. Installing completes the new record
// before locking and then swaps it in, so readers meet the old pair or the new one, never a mix.
Result InstallServerKey(std::uint32_t keyId, const std::uint8_t* publicKey, std::uint32_t publicKeyLength,
                        const std::uint8_t* privateKey, std::uint32_t privateKeyLength) noexcept {
    if (publicKeyLength > kKeyBufferSize || privateKeyLength > kKeyBufferSize ||
        (publicKey == nullptr && publicKeyLength != 0) || (privateKey == nullptr && privateKeyLength != 0))
        return Sorvex_ErrInvalidParam;

    ServerKeyRecord record;
    // The buffer starts zeroed, so a 91-byte key leaves 37 zero bytes after it; the length itself
    // is not kept.
    if (publicKeyLength != 0) std::memcpy(record.PublicKey.data(), publicKey, publicKeyLength);
    if (Result r = ParseInstalledKey(privateKey, privateKeyLength, record.PrivateKey); r != Sorvex_Ok) return r;

    ServerKeyTable& table = Keys().Servers;
    std::lock_guard<std::mutex> lock(table.Lock);
    try {
        if (AllocationRefused()) throw std::bad_alloc();
        // The new record replaces an earlier one whole; the earlier one,
        // now in record, is freed once the lock is released.
        std::swap(table.Records.try_emplace(keyId).first->second, record);
    } catch (const std::bad_alloc&) {
        // Both throws come before the swap, and a failed try_emplace inserts nothing, so an
        // earlier record under keyId survives.
        return Sorvex_ErrOutOfMemory;
    }
    return Sorvex_Ok;
}

bool HasServerKey(std::uint32_t keyId) noexcept {
    ServerKeyTable& table = Keys().Servers;
    std::lock_guard<std::mutex> lock(table.Lock);
    return table.Records.find(keyId) != table.Records.end();
}

bool CopyServerPrivateKey(std::uint32_t keyId, InstalledPrivateKey& out) noexcept {
    ServerKeyTable& table = Keys().Servers;
    std::lock_guard<std::mutex> lock(table.Lock);
    auto it = table.Records.find(keyId);
    if (it == table.Records.end()) return false;
    // Copied under the lock, because another thread's install may swap this record's contents once
    // it is released.
    out = it->second.PrivateKey;
    return true;
}

bool CopyServerPublicKey(std::uint32_t keyId, std::array<std::uint8_t, kKeyBufferSize>& out) noexcept {
    ServerKeyTable& table = Keys().Servers;
    std::lock_guard<std::mutex> lock(table.Lock);
    auto it = table.Records.find(keyId);
    // On a miss, out keeps whatever the caller had in it.
    if (it == table.Records.end()) return false;
    out = it->second.PublicKey;
    return true;
}

void EmptyServerKeyTable() noexcept {
    // The records die outside the lock: freeing a parsed key is work.
    std::map<std::uint32_t, ServerKeyRecord> released;
    ServerKeyTable& table = Keys().Servers;
    // Locals are destroyed in reverse order, so declaring the lock after released is what unlocks
    // first.
    std::lock_guard<std::mutex> lock(table.Lock);
    released.swap(table.Records);
}

} // namespace sorvex_impl
