// SPDX-License-Identifier: Apache-2.0
// SHA-256, ChaCha20, Poly1305 and AES-256 on mbed TLS: every context is a
// value inside its owner, so no message allocates. The calls fail only on
// arguments the library never passes; such a failure is reported as the
// other backend reports a failed primitive (crypto/primitives.h).
#include "backend_state.h"


#include <mbedtls/aes.h>

namespace sorvex_impl::SORVEX_CRYPTO_NS {

namespace {
using Aes = MbedGuard<mbedtls_aes_context, mbedtls_aes_init, mbedtls_aes_free>;

// Wraps the streaming primitives one call each, with Checked folding every nonzero code into a
// single error. A hash or MAC runs start, updates, finish; ChaCha20 needs its key, then a start
// with nonce and counter, before updates. The AES functions stand apart: they keep no state and
// expand the key anew on each call.
constexpr Result Checked(int ret) noexcept {
    return ret == 0 ? Sorvex_Ok : Sorvex_ErrOutOfMemory;
}
} // namespace

Result Sha256Start(Sha256& state) noexcept {
    // The 0 selects SHA-256; 1 would select SHA-224.
    return Checked(mbedtls_sha256_starts_ret(&state.Value, 0));
}

Result Sha256Update(Sha256& state, Bytes data) noexcept {
    return Checked(mbedtls_sha256_update_ret(&state.Value, data.data(), data.size()));
}

Result Sha256Finish(Sha256& state, std::uint8_t* digest) noexcept {
    return Checked(mbedtls_sha256_finish_ret(&state.Value, digest));
}

Result Sha256Copy(Sha256& to, const Sha256& from) noexcept {
    // The clone overwrites the whole target and leaves the source as it was, so one saved midstate
    // can start many messages. It returns nothing to check.
    mbedtls_sha256_clone(&to.Value, &from.Value);
    return Sorvex_Ok;
}

Result ChaCha20SetKey(ChaCha20& state, const std::uint8_t* key) noexcept {
    return Checked(mbedtls_chacha20_setkey(&state.Value, key));
}

Result ChaCha20Start(ChaCha20& state, const std::uint8_t* nonce, std::uint32_t counter) noexcept {
    // The counter numbers 64-byte keystream blocks: starting at 1 skips the first 64 bytes of
    // keystream.
    return Checked(mbedtls_chacha20_starts(&state.Value, nonce, counter));
}

Result ChaCha20Update(ChaCha20& state, Bytes in, std::uint8_t* out) noexcept {
    // Empty input consumes no keystream, so the position stays put and neither pointer is used.
    if (in.empty()) return Sorvex_Ok;
    return Checked(mbedtls_chacha20_update(&state.Value, in.size(), in.data(), out));
}

Result Poly1305Start(Poly1305& state, const std::uint8_t* key) noexcept {
    // A Poly1305 key is good for one message only; each new message needs a start with a fresh
    // key.
    return Checked(mbedtls_poly1305_starts(&state.Value, key));
}

Result Poly1305Update(Poly1305& state, Bytes data) noexcept {
    return Checked(mbedtls_poly1305_update(&state.Value, data.data(), data.size()));
}

Result Poly1305Finish(Poly1305& state, std::uint8_t* tag) noexcept {
    return Checked(mbedtls_poly1305_finish(&state.Value, tag));
}

Result AesEncryptBlocks(const std::uint8_t* key, const std::uint8_t* in, std::uint8_t* out) noexcept {
    Aes aes;
    // The 256 counts bits, so key is 32 bytes. Two 16-byte blocks are encrypted independently, 32
    // bytes in all, with no chaining. If the second fails, out already holds the first.
    if (mbedtls_aes_setkey_enc(&aes.Value, key, 256) != 0 ||
        mbedtls_aes_crypt_ecb(&aes.Value, MBEDTLS_AES_ENCRYPT, in, out) != 0 ||
        mbedtls_aes_crypt_ecb(&aes.Value, MBEDTLS_AES_ENCRYPT, in + 16, out + 16) != 0)
        return Sorvex_ErrAes;
    return Sorvex_Ok;
}

Result AesDecryptBlocks(const std::uint8_t* key, const std::uint8_t* in, std::uint8_t* out) noexcept {
    Aes aes;
    // Decryption needs its own key schedule; the one from setkey_enc would not invert the blocks.
    if (mbedtls_aes_setkey_dec(&aes.Value, key, 256) != 0 ||
        mbedtls_aes_crypt_ecb(&aes.Value, MBEDTLS_AES_DECRYPT, in, out) != 0 ||
        mbedtls_aes_crypt_ecb(&aes.Value, MBEDTLS_AES_DECRYPT, in + 16, out + 16) != 0)
        return Sorvex_ErrAes;
    return Sorvex_Ok;
}

} // namespace sorvex_impl::SORVEX_CRYPTO_NS
