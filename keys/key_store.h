// SPDX-License-Identifier: Apache-2.0
// The KeyStore: every key the library keeps between calls (the own key
// pair, the server key table, the master key cache), the freshness table of
// version 2 offers beside the cache, one per process, and
// the library's set-up and tear-down, which bring it and the generator up
// and down together.
//
// Order at the end: the store is made on first use, after the crypto
// library has been brought up. Exit handlers and the destructors of static
// objects run in the reverse order of their registration, so the store's
// destructor (which frees every parsed key and the generator) always runs
// before the crypto library's own clean-up, at process exit as well as when
// the library is unloaded.
#pragma once

#include "core/context.h"
#include "core/result.h"
#include "key_pair.h"
#include "master_key_cache.h"
#include "offer_freshness.h"
#include "server_key_table.h"

#include <cstdint>

namespace sorvex_impl {

struct KeyStore {
    OwnKeyPair Own;
    ServerKeyTable Servers;
    MasterKeyCache Cache;
    // Its floor is the clock at the store's creation minus the restart
    // margin; FiniLib leaves it as it is, so that no recorded offer turns
    // fresh by a re-initialisation.
    OfferFreshness Freshness;

    KeyStore() noexcept;
    KeyStore(const KeyStore&) = delete;
    KeyStore& operator=(const KeyStore&) = delete;
    ~KeyStore();
};

// The single instance, made on first use (safe when several threads make
// their first call at once).
[[nodiscard]] KeyStore& Keys() noexcept;

// Sorvex_InitLib: makes sure the store exists (so that the generator made
// now is released in order at the end), then starts the generator and sets
// the cache capacity on the first call. Ok or ErrDrbgSeed.
[[nodiscard]] Result InitLib(LibraryContext& ctx, std::uint8_t capacity) noexcept;

// Sorvex_FiniLib: wipes the generator, then empties the cache and the
// server key table; the own key pair stays. ErrNotInited when the library
// was not initialised (nothing changes then).
[[nodiscard]] Result FiniLib(LibraryContext& ctx) noexcept;

// Sorvex_GenerateSessionKey: 32 bytes from the generator. ErrInvalidParam
// for a null out; ErrRandom when the generator refuses.
[[nodiscard]] Result GenerateSessionKey(std::uint8_t* out) noexcept;

// Frees every key the store holds (the own key pair included) and wipes
// the generator: what the store's destructor does. May run more than
// once. A platform whose loader ends the crypto library itself (DllMain at
// FreeLibrary) calls it first.
void ReleaseKeysAndGenerator() noexcept;

} // namespace sorvex_impl
