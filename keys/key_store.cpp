// SPDX-License-Identifier: Apache-2.0
#include "key_store.h"

#include "core/clock.h"
#include "crypto/crypto.h"
#include "crypto/random.h"

#include <mutex>
#include <utility>

namespace sorvex_impl {

// Sets up and tears down the one store of long-lived keys together with the random generator.
// InitLib touches the store before it starts the generator, and FiniLib empties the cache and the
// server key table only once StopGenerator has succeeded. The destructor goes further and drops
// the own key pair as well.
KeyStore::KeyStore() noexcept : Freshness(ClockNs()) {
    // Before this object's destructor is registered: the crypto library's
    // clean-up, registered now, then runs after it.
    crypto::StartBackend();
}

KeyStore::~KeyStore() {
    ReleaseKeysAndGenerator();
}

KeyStore& Keys() noexcept {
    static KeyStore instance;
    return instance;
}

Result InitLib(LibraryContext& ctx, std::uint8_t capacity) noexcept {
    (void)Keys();
    return StartGenerator(ctx, capacity);
}

Result FiniLib(LibraryContext& ctx) noexcept {
    if (Result r = StopGenerator(ctx); r != Sorvex_Ok) return r;
    EmptyMasterKeyCache();
    EmptyServerKeyTable();
    return Sorvex_Ok;
}

Result GenerateSessionKey(std::uint8_t* out) noexcept {
    if (out == nullptr) return Sorvex_ErrInvalidParam;
    return DrawRandom(MutableBytes(out, kKeySize));
}

void ReleaseKeysAndGenerator() noexcept {
    EmptyMasterKeyCache();
    EmptyServerKeyTable();
    OwnKeyPair& own = Keys().Own;
    InstalledPrivateKey released;
    {
        std::lock_guard<std::mutex> lock(own.Lock);
        WipeObject(own.PublicKey);
        std::swap(own.PrivateKey, released);
    }
    // Drops this reference outside the lock; a derivation that still holds a copy of the shared
    // Key keeps it alive until it ends.
    released = InstalledPrivateKey{};
    WipeGenerator();
}

} // namespace sorvex_impl
