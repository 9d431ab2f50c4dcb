// SPDX-License-Identifier: Apache-2.0
// The authentication text the package tag is computed over: the CRC-32 of
// the fixed part and that of the body as unsigned decimal numbers, one
// directly after the other (no sign, no separator, no leading zeros), in a
// zeroed buffer of which only the first 8 bytes enter the HMAC.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace sorvex_impl {

inline constexpr std::size_t kAuthInputSize = 8; // bytes of the text that enter the HMAC

// Whether the body's CRC reaches the 8 bytes at all: only when the fixed
// part's CRC has fewer than eight digits (about one package in 430). A
// tag then costs the CRC of the body only for those packages.
[[nodiscard]] constexpr bool AuthenticationUsesBodyCrc(std::uint32_t fixedCrc) noexcept {
    return fixedCrc < 10000000u;
}

// The first 8 bytes of the text (a shorter text is followed by zero bytes).
// Only the digits that land in them are worked out.
[[nodiscard]] std::array<std::uint8_t, kAuthInputSize> AuthenticationInput(std::uint32_t fixedCrc,
                                                                           std::uint32_t bodyCrc) noexcept;

} // namespace sorvex_impl
