// SPDX-License-Identifier: Apache-2.0
// What each backend gives the compositions above it (HMAC, HKDF, the
// AEAD, the package stream in crypto/*.cpp): SHA-256 with a state that is
// copied in place, the ChaCha20 stream, Poly1305. The state types are
// complete in the backend's own backend_state.h, so that a composition
// keeps them by value and a tag or a package allocates nothing.
//
// Error rule, the same on both backends: a primitive that is given a
// 32-byte key and lengths the library chose can fail only when memory runs
// out, so every failure here is ErrOutOfMemory.
#pragma once

#include "crypto/crypto.h"

#include <cstddef>
#include <cstdint>

namespace sorvex_impl::SORVEX_CRYPTO_NS {

inline constexpr std::size_t kSha256BlockSize = 64;
inline constexpr std::size_t kChaChaNonceSize = 12;
inline constexpr std::size_t kChaChaBlockSize = 64;

// n rounded up to whole ChaCha20 blocks: a stream call over whole blocks
// saves the dependency the extra pass it makes for a partial last block.
[[nodiscard]] constexpr std::size_t WholeChaChaBlocks(std::size_t n) noexcept {
    return (n + kChaChaBlockSize - 1) / kChaChaBlockSize * kChaChaBlockSize;
}
inline constexpr std::size_t kPoly1305KeySize = 32;

// ---- SHA-256. A fresh state is empty; Start makes it ready (allocating
// whatever the backend keeps outside it, once).
struct Sha256;
[[nodiscard]] Result Sha256Start(Sha256& state) noexcept;
[[nodiscard]] Result Sha256Update(Sha256& state, Bytes data) noexcept;
// The digest (32 bytes); the state must be started again before reuse.
[[nodiscard]] Result Sha256Finish(Sha256& state, std::uint8_t* digest) noexcept;
// to becomes a copy of from (started), without allocating once to has
// been started before.
[[nodiscard]] Result Sha256Copy(Sha256& to, const Sha256& from) noexcept;

// ---- ChaCha20 (RFC 8439 section 2.4) keyed once, restarted per message.
struct ChaCha20;
[[nodiscard]] Result ChaCha20SetKey(ChaCha20& state, const std::uint8_t* key) noexcept;
// Restarts the stream at block counter of the 12-byte nonce.
[[nodiscard]] Result ChaCha20Start(ChaCha20& state, const std::uint8_t* nonce, std::uint32_t counter) noexcept;
// Continues the stream (across calls, at any length); in and out may be
// the same bytes.
[[nodiscard]] Result ChaCha20Update(ChaCha20& state, Bytes in, std::uint8_t* out) noexcept;

// ---- Poly1305 (RFC 8439 section 2.5) with a one-time key per message.
struct Poly1305;
[[nodiscard]] Result Poly1305Start(Poly1305& state, const std::uint8_t* key) noexcept;
[[nodiscard]] Result Poly1305Update(Poly1305& state, Bytes data) noexcept;
[[nodiscard]] Result Poly1305Finish(Poly1305& state, std::uint8_t* tag) noexcept;

} // namespace sorvex_impl::SORVEX_CRYPTO_NS
