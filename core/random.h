// SPDX-License-Identifier: Apache-2.0
// The process-wide random generator (LibraryDrbg, a CTR_DRBG on AES-256,
// and its entropy context LibraryEntropy). Every use is serialised by a lock
// of its own, held for one generator call only; a draw from a generator that
// holds no seeded state is refused instead of producing output.
#pragma once

#include "bytes.h"
#include "context.h"
#include "random_draw.h"
#include "result.h"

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

// Wipes the generator at tear-down.
void WipeGenerator() noexcept;

} // namespace sorvex_impl
