// SPDX-License-Identifier: Apache-2.0
// The key encodings, read and written here for both crypto backends, so
// that both accept exactly the same key DERs with the same result codes.
// The readers follow the rules of the DER parser the library was first
// built on: lengths in any definite form, a public key that fills its 91
// bytes exactly, an ECPrivateKey (alone or inside a PKCS#8 PrivateKeyInfo)
// whose outer length decides where it ends.
#pragma once

#include "core/bytes.h"
#include "core/result.h"
#include "crypto/crypto.h"

#include <cstddef>
#include <cstdint>

namespace sorvex_impl {

inline constexpr std::size_t kPublicKeyPrefixSize = 26; // up to the BIT STRING's unused-bits byte

// The first 26 bytes of every P-256 public key DER.
extern const std::uint8_t kPublicKeyPrefix[kPublicKeyPrefixSize];

// The point of a 91-byte public key DER, not yet checked against the
// curve. Ok; ErrKeyParse when the bytes are no public key DER or hold a
// P-256 point that is not uncompressed; ErrEcdh for a well-formed key of
// another curve or algorithm.
[[nodiscard]] Result ReadPublicKeyPoint(const std::uint8_t* der, crypto::Point& point) noexcept;

// What a private key DER holds. HasPoint says whether it carries an
// uncompressed public point (which must then be on the curve).
struct PrivateKeyFields {
    crypto::Scalar Scalar;   // big-endian, left-padded to 32 bytes
    crypto::Point Point{};
    bool HasPoint = false;
};
// Ok (a P-256 key with a scalar in [1, n-1]); ErrKeyParse; ErrEcdh for a
// well-formed key of another curve.
[[nodiscard]] Result ReadPrivateKey(Bytes der, PrivateKeyFields& fields) noexcept;

// The 91-byte public key DER of point.
void WritePublicKeyDer(const crypto::Point& point, std::uint8_t* out) noexcept;
// The ECPrivateKey DER with [0] parameters and [1] public key, the scalar
// always in 32 bytes: 121 bytes, the same as the library always wrote.
// Returns the length.
[[nodiscard]] std::size_t WritePrivateKeyDer(const crypto::Scalar& scalar, const crypto::Point& point,
                                             std::uint8_t* out) noexcept;

} // namespace sorvex_impl
