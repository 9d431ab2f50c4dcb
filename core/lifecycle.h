// SPDX-License-Identifier: Apache-2.0
// The two settings (the set-up and tear-down, which bring keys and
// generator up and down, and the session key draw are in keys/key_store.h).
#pragma once

#include "context.h"
#include "result.h"

#include <cstdint>

namespace sorvex_impl {

// Largest window a Session allocates, in bits.
inline constexpr std::uint32_t kMaxSessionWindowBits = 65536;

void SetUserType(LibraryContext& ctx, std::uint32_t type) noexcept;
void SetPacketWindowSize(LibraryContext& ctx, std::uint32_t n) noexcept;

} // namespace sorvex_impl
