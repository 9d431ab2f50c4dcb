// SPDX-License-Identifier: Apache-2.0
// Both crypto backends in one program, behind one table of functions, so
// that a test can run every operation on both and compare the outcomes.
#pragma once

#include "core/bytes.h"
#include "core/result.h"

#include <array>
#include <cstdint>
#include <memory>

namespace sorvex_impl::test {

using Point = std::array<std::uint8_t, 65>;
using Scalar = Secret<32>;

struct Backend {
    const char* Name;
    Result (*GenerateKeyPair)(Scalar& scalar, Point& point);
    Result (*CheckPoint)(const Point& point);
    // The imported key, type-erased.
    Result (*ImportPrivateKey)(const Scalar& scalar, std::shared_ptr<void>& key);
    Result (*Derive)(const std::shared_ptr<void>& key, const Point& peer, std::uint8_t* out);
    Result (*Hmac)(Bytes key, Bytes message, std::uint8_t* tag);
    // One cipher state keyed once, then every sequence number in turn.
    Result (*Crypt)(const std::uint8_t* key, const std::uint32_t* sequences, std::size_t count, Bytes in,
                    std::uint8_t* out);
    Result (*AesEncrypt)(const std::uint8_t* key, const std::uint8_t* in, std::uint8_t* out);
    Result (*AesDecrypt)(const std::uint8_t* key, const std::uint8_t* in, std::uint8_t* out);
    Result (*Sha256)(Bytes message, std::uint8_t* digest);
    Result (*Hkdf)(Bytes salt, Bytes ikm, Bytes info, MutableBytes out);
    // ChaCha20-Poly1305, each on a state of its own keyed with key.
    Result (*AeadSeal)(const std::uint8_t* key, const std::uint8_t* nonce, Bytes aad, Bytes text, std::uint8_t* out,
                       std::uint8_t* tag);
    Result (*AeadOpen)(const std::uint8_t* key, const std::uint8_t* nonce, Bytes aad, Bytes ciphertext,
                       const std::uint8_t* tag, std::uint8_t* out);
    // On one state: seals first (output dropped), then text.
    Result (*AeadSealAfter)(const std::uint8_t* key, const std::uint8_t* nonce, Bytes aad, Bytes first, Bytes text,
                            std::uint8_t* out, std::uint8_t* tag);
    // The backend's own primitives under the compositions.
    Result (*ChaCha20)(const std::uint8_t* key, const std::uint8_t* nonce, std::uint32_t counter, Bytes in,
                       std::uint8_t* out);
    Result (*Poly1305)(const std::uint8_t* key, Bytes message, std::uint8_t* tag);
};

const Backend& OpenSslBackend();
const Backend& MbedTlsBackend();

} // namespace sorvex_impl::test
