// SPDX-License-Identifier: Apache-2.0
#include "server_key_table.h"

#include "core/fault.h"
#include "master_key.h"

#include <cstring>
#include <mutex>
#include <new>

namespace sorvex_impl {

Result InstallServerKey(LibraryContext& ctx, std::uint32_t keyId, const std::uint8_t* publicKey,
                        std::uint32_t publicKeyLength, const std::uint8_t* privateKey,
                        std::uint32_t privateKeyLength) noexcept {
    if (publicKeyLength > kKeyBufferSize || privateKeyLength > kKeyBufferSize ||
        (publicKey == nullptr && publicKeyLength != 0) || (privateKey == nullptr && privateKeyLength != 0))
        return Sorvex_ErrInvalidParam;

    ServerKeyRecord record;
    record.PBKeyLen = publicKeyLength;
    if (publicKeyLength != 0) std::memcpy(record.PBKey.data(), publicKey, publicKeyLength);
    record.PRKeyLen = privateKeyLength;
    if (privateKeyLength != 0) std::memcpy(record.PRKey.data(), privateKey, privateKeyLength);
    // Parsed once, outside the lock, for every derivation that follows.
    record.PrivateKey = ParseInstalledKey(Bytes(record.PRKey));
    // Out of memory while parsing is no property of the key: the table
    // stays as it was, as when the insert itself runs out of memory.
    if (record.PrivateKey.State == Sorvex_ErrOutOfMemory) return Sorvex_ErrOutOfMemory;

    std::lock_guard<std::mutex> lock(ctx.ContextLock);
    try {
        // The new record replaces an earlier one whole.
        if (AllocationRefused()) throw std::bad_alloc();
        ctx.ServerKeyTable.insert_or_assign(keyId, record);
    } catch (const std::bad_alloc&) {
        return Sorvex_ErrOutOfMemory;
    }
    return Sorvex_Ok;
}

bool HasServerKey(LibraryContext& ctx, std::uint32_t keyId) noexcept {
    std::lock_guard<std::mutex> lock(ctx.ContextLock);
    return ctx.ServerKeyTable.find(keyId) != ctx.ServerKeyTable.end();
}

bool CopyServerPrivateKey(LibraryContext& ctx, std::uint32_t keyId, InstalledPrivateKey& out) noexcept {
    std::lock_guard<std::mutex> lock(ctx.ContextLock);
    auto it = ctx.ServerKeyTable.find(keyId);
    if (it == ctx.ServerKeyTable.end()) return false;
    out = it->second.PrivateKey;
    return true;
}

bool CopyServerPublicKey(LibraryContext& ctx, std::uint32_t keyId,
                         std::array<std::uint8_t, kKeyBufferSize>& out) noexcept {
    std::lock_guard<std::mutex> lock(ctx.ContextLock);
    auto it = ctx.ServerKeyTable.find(keyId);
    if (it == ctx.ServerKeyTable.end()) return false;
    out = it->second.PBKey;
    return true;
}

} // namespace sorvex_impl
