// SPDX-License-Identifier: Apache-2.0
#include "context.h"

#include <cstring>

namespace sorvex_impl {

LibraryContext::~LibraryContext() {
    {
        std::lock_guard<std::mutex> lock(ContextLock);
        MasterKeyCache.clear();
        MasterKeyCache.shrink_to_fit();
        ServerKeyTable.clear();
    }
    {
        std::lock_guard<std::mutex> lock(OwnKeyLock);
        WipeObject(OwnPBKey);
        WipeObject(OwnPRKey);
        OwnKey = InstalledPrivateKey{};
    }
    // The generator wipes itself (crypto/random.cpp).
}

LibraryContext& Context() noexcept {
    // A function-local static: constructed exactly once on the first call,
    // destroyed once at unload or process end.
    static LibraryContext instance;
    return instance;
}

void CopyOwnPublicKey(LibraryContext& ctx, std::array<std::uint8_t, kKeyBufferSize>& out) noexcept {
    std::lock_guard<std::mutex> lock(ctx.OwnKeyLock);
    out = ctx.OwnPBKey;
}

void CopyOwnPrivateKey(LibraryContext& ctx, Secret<kKeyBufferSize>& out) noexcept {
    std::lock_guard<std::mutex> lock(ctx.OwnKeyLock);
    std::memcpy(out.data(), ctx.OwnPRKey.data(), kKeyBufferSize);
}

InstalledPrivateKey OwnPrivateKey(LibraryContext& ctx) noexcept {
    std::lock_guard<std::mutex> lock(ctx.OwnKeyLock);
    return ctx.OwnKey;
}

void EmptyMasterKeyCache(LibraryContext& ctx) noexcept {
    // Its storage is released too: an emptied cache holds no memory.
    std::vector<MasterKeyRecord> released;
    std::lock_guard<std::mutex> lock(ctx.ContextLock);
    released.swap(ctx.MasterKeyCache);
}

void EmptyServerKeyTable(LibraryContext& ctx) noexcept {
    std::lock_guard<std::mutex> lock(ctx.ContextLock);
    ctx.ServerKeyTable.clear();
}

} // namespace sorvex_impl
