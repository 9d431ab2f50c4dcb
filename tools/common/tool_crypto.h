// SPDX-License-Identifier: Apache-2.0
// The few primitives the command-line tools compute themselves (key
// fingerprints, and sorvex-inspect's second reading of the hardened
// profile), on the crypto library the shared library is built on, so the
// tools need nothing the library does not. HKDF is written once here,
// above HMAC.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string_view>

namespace sorvex_tools {

using ByteSpan = std::span<const std::uint8_t>;
using Digest = std::array<std::uint8_t, 32>;

// SHA-256 of the parts, one after the other.
[[nodiscard]] bool Sha256(std::initializer_list<ByteSpan> parts, Digest& out);
// HMAC-SHA-256 under key of the parts, one after the other.
[[nodiscard]] bool HmacSha256(ByteSpan key, std::initializer_list<ByteSpan> parts, Digest& out);
// HKDF-SHA-256 (RFC 5869); an empty salt is 32 zero bytes. out: at most 255 * 32 bytes.
[[nodiscard]] bool HkdfSha256(ByteSpan salt, ByteSpan ikm, std::string_view info, std::span<std::uint8_t> out);
// ChaCha20-Poly1305 (RFC 8439): opens ciphertext into plain (same size)
// when the 16-byte tag verifies; false, with plain wiped, when it does not.
[[nodiscard]] bool ChaChaPolyOpen(ByteSpan key, ByteSpan nonce, ByteSpan aad, ByteSpan ciphertext, ByteSpan tag,
                                  std::span<std::uint8_t> plain);
// Overwrites secrets in a way the compiler keeps.
void Wipe(void* data, std::size_t size);

// --version: prints "TOOL VERSION" with the library's version.
void PrintVersion(const char* tool);

} // namespace sorvex_tools
