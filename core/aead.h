// ChaCha20-Poly1305 (RFC 8439) for sealed data packages. Opening is split
// in two so that nothing is decrypted before the tag has been checked.
#pragma once

#include "bytes.h"

#include <cstddef>
#include <cstdint>

namespace sorvex {

inline constexpr std::size_t kAeadKeySize = 32;
inline constexpr std::size_t kAeadNonceSize = 12;
inline constexpr std::size_t kAeadTagSize = 16;

// Encrypts plaintext into out (same length; may be the same bytes) and
// writes the 16-byte tag over aad and the ciphertext.
[[nodiscard]] bool AeadSeal(const std::uint8_t* key, const std::uint8_t* nonce, Bytes aad, Bytes plaintext,
                            std::uint8_t* out, std::uint8_t* tag) noexcept;

// Whether tag is the tag of aad and ciphertext; reads only, in constant time.
[[nodiscard]] bool AeadVerify(const std::uint8_t* key, const std::uint8_t* nonce, Bytes aad, Bytes ciphertext,
                              const std::uint8_t* tag) noexcept;

// Decrypts a ciphertext whose tag AeadVerify accepted.
[[nodiscard]] bool AeadDecrypt(const std::uint8_t* key, const std::uint8_t* nonce, Bytes ciphertext,
                               std::uint8_t* out) noexcept;

} // namespace sorvex
