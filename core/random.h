// SPDX-License-Identifier: Apache-2.0
// The process-wide random generator (LibraryDrbg, a CTR_DRBG on AES-256,
// and its entropy context LibraryEntropy). Every use is serialised by a lock
// of its own, held for one generator call only; a draw from a generator that
// holds no seeded state is refused instead of producing output.
#pragma once

#include "bytes.h"
#include "context.h"
#include "result.h"

#include <cstddef>
#include <cstdint>

namespace sorvex {

// Sorvex_InitLib: marks the library initialised, sets up the entropy
// sources and seeds the generator (or, when already marked but unseeded,
// tries the seeding again). Ok or ErrDrbgSeed.
[[nodiscard]] Result StartGenerator(LibraryContext& ctx, std::uint8_t capacity) noexcept;

// Sorvex_FiniLib's generator part: wipes generator and entropy context and
// clears the mark. ErrNotInited when the library was not initialised.
[[nodiscard]] Result StopGenerator(LibraryContext& ctx) noexcept;

// Seeds the generator afresh with the given personalization (key
// generation does so on every call). ErrDrbgSeed on failure, after which
// the generator holds no usable state.
[[nodiscard]] Result ReseedGenerator(Bytes personalization) noexcept;

// Fills out from the generator. ErrRandom when it is not seeded or fails.
[[nodiscard]] Result DrawRandom(MutableBytes out) noexcept;

// A random source in the form mbed TLS takes (f_rng, p_rng). p_rng points
// to a RandomSource; a refused draw is remembered there so that the caller
// can report ErrRandom rather than the error of the operation that drew.
struct RandomSource {
    bool Refused = false;
};
int DrawRandomForMbed(void* source, unsigned char* out, std::size_t length) noexcept;

// Wipes the generator at tear-down.
void WipeGenerator() noexcept;

} // namespace sorvex
