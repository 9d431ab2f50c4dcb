// SPDX-License-Identifier: Apache-2.0
// SHA-256, HKDF-SHA-256 and ChaCha20-Poly1305 on mbed TLS, for the
// hardened profile.
#include "crypto/crypto.h"

#include "mbed_failure.h"

#include <mbedtls/chachapoly.h>
#include <mbedtls/hkdf.h>
#include <mbedtls/md.h>
#include <mbedtls/sha256.h>

#include <new>

namespace sorvex_impl::SORVEX_CRYPTO_NS {

// Runs hashing, key derivation and authenticated encryption as one-shot mbed TLS calls and turns
// their return codes into Result values. An AeadState owns one ChaCha20-Poly1305 context:
// AeadSetKey makes it on first use and loads the key, then AeadSeal and AeadOpen work on it by
// reference. Both change that context while they run, so two threads must not share one state at
// the same time.
struct AeadState {
    mbedtls_chachapoly_context Value;
    AeadState() noexcept { mbedtls_chachapoly_init(&Value); }
    ~AeadState() { mbedtls_chachapoly_free(&Value); } // wipes the key
    AeadState(const AeadState&) = delete;
    AeadState& operator=(const AeadState&) = delete;
};

// Defined here because delete needs the complete AeadState, which this source file defines.
void AeadStateDeleter::operator()(AeadState* state) const noexcept { delete state; }

Result Sha256Of(std::initializer_list<Bytes> parts, std::uint8_t* digest) noexcept {
    mbedtls_sha256_context sha;
    mbedtls_sha256_init(&sha);
    bool ok = mbedtls_sha256_starts_ret(&sha, 0) == 0;
    // After one failure the short circuit skips the remaining updates and the finish, yet control
    // still reaches the free below.
    for (Bytes part : parts) ok = ok && mbedtls_sha256_update_ret(&sha, part.data(), part.size()) == 0;
    ok = ok && mbedtls_sha256_finish_ret(&sha, digest) == 0;
    mbedtls_sha256_free(&sha);
    return ok ? Sorvex_Ok : Sorvex_ErrTagCompute;
}

Result HkdfSha256(Bytes salt, Bytes ikm, Bytes info, MutableBytes out) noexcept {
    const mbedtls_md_info_t* md = mbedtls_md_info_from_type(MBEDTLS_MD_SHA256);
    if (md == nullptr) return Sorvex_ErrTagCompute;
    const int ret = mbedtls_hkdf(md, salt.data(), salt.size(), ikm.data(), ikm.size(), info.data(), info.size(),
                                 out.data(), out.size());
    // HKDF sets up a digest context on the heap, so lack of memory is told apart from other
    // failures. An out longer than 255 * 32 = 8160 bytes is refused by HKDF itself.
    return ret == 0 ? Sorvex_Ok : MbedFailure(ret, Sorvex_ErrTagCompute);
}

Result AeadSetKey(AeadHandle& state, const std::uint8_t* key) noexcept {
    // Setting a key again reuses the existing context, so only the first call allocates.
    if (!state) {
        state.reset(new (std::nothrow) AeadState);
        if (!state) return Sorvex_ErrOutOfMemory;
    }
    return mbedtls_chachapoly_setkey(&state->Value, key) == 0 ? Sorvex_Ok : Sorvex_ErrTagCompute;
}

Result AeadSeal(AeadState& state, const std::uint8_t* nonce, Bytes aad, Bytes plaintext, std::uint8_t* out,
                std::uint8_t* tag) noexcept {
    return mbedtls_chachapoly_encrypt_and_tag(&state.Value, plaintext.size(), nonce, aad.data(), aad.size(),
                                              plaintext.data(), out, tag) == 0
               ? Sorvex_Ok
               : Sorvex_ErrTagCompute;
}

Result AeadOpen(AeadState& state, const std::uint8_t* nonce, Bytes aad, Bytes ciphertext, const std::uint8_t* tag,
                std::uint8_t* out) noexcept {
    // Checks the tag in constant time and wipes out when it differs.
    const int ret = mbedtls_chachapoly_auth_decrypt(&state.Value, ciphertext.size(), nonce, aad.data(), aad.size(),
                                                    tag, ciphertext.data(), out);
    // A forged or damaged message gets its own result, distinct from a failed computation.
    if (ret == MBEDTLS_ERR_CHACHAPOLY_AUTH_FAILED) return Sorvex_ErrTagMismatch;
    return ret == 0 ? Sorvex_Ok : Sorvex_ErrTagCompute;
}

} // namespace sorvex_impl::SORVEX_CRYPTO_NS
