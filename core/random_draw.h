// SPDX-License-Identifier: Apache-2.0
// The generator as the crypto layer sees it: draws, and whether it is
// seeded (core/random.h has the rest). No LibraryContext here, so that the
// layer can be built into any namespace.
#pragma once

#include "bytes.h"
#include "result.h"

namespace sorvex_impl {

// Fills out from the generator. ErrRandom when it is not seeded or fails.
[[nodiscard]] Result DrawRandom(MutableBytes out) noexcept;

// Whether the generator holds a seeded state (a draw would not be refused
// for want of seeding).
[[nodiscard]] bool GeneratorSeeded() noexcept;

} // namespace sorvex_impl
