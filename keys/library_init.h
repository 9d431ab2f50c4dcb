// SPDX-License-Identifier: Apache-2.0
// Library set-up and tear-down (the generator and the key containers) and
// the session key draw.
#pragma once

#include "core/context.h"
#include "core/lifecycle.h"
#include "core/result.h"

#include <cstdint>

namespace sorvex_impl {

[[nodiscard]] Result InitLib(LibraryContext& ctx, std::uint8_t capacity) noexcept;
[[nodiscard]] Result FiniLib(LibraryContext& ctx) noexcept;
[[nodiscard]] Result GenerateSessionKey(std::uint8_t* out) noexcept;

} // namespace sorvex_impl
