// SHA-256 and HKDF-SHA-256 (RFC 5869) for the hardened handshake.
#pragma once

#include "bytes.h"

#include <cstddef>
#include <cstdint>
#include <initializer_list>

namespace sorvex {

inline constexpr std::size_t kDigestSize = 32;

// SHA-256 of the concatenation of parts.
[[nodiscard]] bool Sha256(std::initializer_list<Bytes> parts, std::uint8_t* digest) noexcept;

// HKDF-SHA-256: extract with salt (empty: 32 zero bytes), expand with info
// into out (at most 255 * 32 bytes).
[[nodiscard]] bool HkdfSha256(Bytes salt, Bytes ikm, Bytes info, MutableBytes out) noexcept;

} // namespace sorvex
