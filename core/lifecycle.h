// SPDX-License-Identifier: Apache-2.0
// Library set-up and tear-down, the two settings and the session key draw.
#pragma once

#include "context.h"
#include "result.h"

#include <cstdint>

namespace sorvex_impl {

// Largest window a Session allocates, in bits.
inline constexpr std::uint32_t kMaxSessionWindowBits = 65536;

[[nodiscard]] Result InitLib(LibraryContext& ctx, std::uint8_t capacity) noexcept;
[[nodiscard]] Result FiniLib(LibraryContext& ctx) noexcept;
void SetUserType(LibraryContext& ctx, std::uint32_t type) noexcept;
void SetPacketWindowSize(LibraryContext& ctx, std::uint32_t n) noexcept;
[[nodiscard]] Result GenerateSessionKey(std::uint8_t* out) noexcept;

} // namespace sorvex_impl
