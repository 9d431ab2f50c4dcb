// SPDX-License-Identifier: Apache-2.0
// The process-wide random generator (LibraryDrbg, a CTR_DRBG on AES-256,
// and its entropy context LibraryEntropy). Every use is serialised by a lock
// of its own, held for one generator call only; a draw from a generator that
// holds no seeded state is refused instead of producing output.
#pragma once

#include "core/bytes.h"
#include "core/context.h"
#include "core/result.h"

#include <cstddef>
#include <cstdint>

namespace sorvex_impl {

// Sorvex_InitLib: marks the library initialised, sets up the entropy
// sources and seeds the generator (or, when already marked but unseeded,
// tries the seeding again). Ok or ErrDrbgSeed.
[[nodiscard]] Result StartGenerator(LibraryContext& ctx, std::uint8_t capacity) noexcept;

// Sorvex_FiniLib's generator part: wipes generator and entropy context and
// clears the mark. ErrNotInited when the library was not initialised.
[[nodiscard]] Result StopGenerator(LibraryContext& ctx) noexcept;

// Seeds the generator afresh with the given personalization (key
// generation does so on every call). ErrDrbgSeed, or ErrOutOfMemory when
// the generator's state cannot be made; after either the generator holds
// no usable state.
[[nodiscard]] Result ReseedGenerator(Bytes personalization) noexcept;

// Fills out from the generator. ErrRandom when it is not seeded or fails.
[[nodiscard]] Result DrawRandom(MutableBytes out) noexcept;

// Whether the generator holds a seeded state (a draw would not be refused
// for want of seeding).
[[nodiscard]] bool GeneratorSeeded() noexcept;

// Wipes the generator at tear-down (the KeyStore's, keys/key_store.h, which
// runs before the crypto library's own clean-up).
void WipeGenerator() noexcept;

} // namespace sorvex_impl
