// SPDX-License-Identifier: Apache-2.0
#include "key_check.h"

#include "core/bytes.h"
#include "crypto/crypto.h"
#include "key_der.h"

namespace sorvex_impl {

// Recomputes the public point from the private scalar and compares it with the public key's point,
// stopping at the first error. The public key is read first, so its error wins when both keys are
// bad.
Result CheckKeyPair(const std::uint8_t* publicKey, std::uint32_t publicKeyLength, const std::uint8_t* privateKey,
                    std::uint32_t privateKeyLength) noexcept {
    if (publicKey == nullptr || privateKey == nullptr || publicKeyLength == 0 || privateKeyLength == 0 ||
        publicKeyLength > kKeyBufferSize || privateKeyLength > kKeyBufferSize)
        return Sorvex_ErrInvalidParam;
    // Every public key DER of P-256 fills exactly 91 bytes.
    if (publicKeyLength != kPublicKeySize) return Sorvex_ErrKeyParse;
    crypto::Point point{};
    // Gets no length and reads kPublicKeySize bytes, so the exact size check must come before it.
    if (Result r = ReadPublicKeyPoint(publicKey, point); r != Sorvex_Ok) return r;
    if (Result r = crypto::CheckPoint(point); r != Sorvex_Ok) return r;

    PrivateKeyFields fields;
    if (Result r = ReadPrivateKey(Bytes(privateKey, privateKeyLength), fields); r != Sorvex_Ok) return r;
    if (fields.HasPoint)
        if (Result r = crypto::CheckPoint(fields.Point); r != Sorvex_Ok) return r;
    crypto::Point own{};
    if (Result r = crypto::PublicPointOf(fields.Scalar, own); r != Sorvex_Ok) return r;
    if (!EqualConstTime(own, point)) return Sorvex_ErrEcdh;
    // HasPoint stays false when the private key has no point or a compressed one; the scalar match
    // then suffices.
    if (fields.HasPoint && !EqualConstTime(fields.Point, point)) return Sorvex_ErrEcdh;
    return Sorvex_Ok;
}

} // namespace sorvex_impl
