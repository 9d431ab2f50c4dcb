// SPDX-License-Identifier: Apache-2.0
// HMAC-SHA-256, ChaCha20 and AES-256 on mbed TLS.
#include "crypto/crypto.h"

#include "mbed_failure.h"
#include "mbed_guard.h"

#include <mbedtls/aes.h>
#include <mbedtls/chacha20.h>
#include <mbedtls/sha256.h>

#include <new>

namespace sorvex_impl::SORVEX_CRYPTO_NS {

namespace {
constexpr std::size_t kBlockSize = 64;

using Sha256 = MbedGuard<mbedtls_sha256_context, mbedtls_sha256_init, mbedtls_sha256_free>;
using Aes = MbedGuard<mbedtls_aes_context, mbedtls_aes_init, mbedtls_aes_free>;
} // namespace

struct HmacState {
    Sha256 Inner; // has absorbed key XOR ipad
    Sha256 Outer; // has absorbed key XOR opad
};

void HmacStateDeleter::operator()(HmacState* state) const noexcept {
    delete state; // the contexts wipe themselves
}

Result HmacSetKey(HmacHandle& state, Bytes key) noexcept {
    if (key.size() > kBlockSize) return Sorvex_ErrTagCompute;
    if (!state) {
        state.reset(new (std::nothrow) HmacState);
        if (!state) return Sorvex_ErrOutOfMemory;
    }
    Secret<kBlockSize> ipad;
    Secret<kBlockSize> opad;
    for (std::size_t i = 0; i < kBlockSize; ++i) {
        const std::uint8_t k = i < key.size() ? key[i] : 0;
        ipad.Bytes[i] = static_cast<std::uint8_t>(k ^ 0x36);
        opad.Bytes[i] = static_cast<std::uint8_t>(k ^ 0x5c);
    }
    mbedtls_sha256_context* inner = &state->Inner.Value;
    mbedtls_sha256_context* outer = &state->Outer.Value;
    const bool ok = mbedtls_sha256_starts_ret(inner, 0) == 0 &&
                    mbedtls_sha256_update_ret(inner, ipad.data(), kBlockSize) == 0 &&
                    mbedtls_sha256_starts_ret(outer, 0) == 0 &&
                    mbedtls_sha256_update_ret(outer, opad.data(), kBlockSize) == 0;
    return ok ? Sorvex_Ok : Sorvex_ErrTagCompute;
}

Result HmacCompute(HmacState& state, Bytes message, std::uint8_t* tag) noexcept {
    Secret<kDigestSize> innerDigest;
    Sha256 inner;
    mbedtls_sha256_clone(&inner.Value, &state.Inner.Value);
    if (mbedtls_sha256_update_ret(&inner.Value, message.data(), message.size()) != 0 ||
        mbedtls_sha256_finish_ret(&inner.Value, innerDigest.data()) != 0)
        return Sorvex_ErrTagCompute;
    Sha256 outer;
    mbedtls_sha256_clone(&outer.Value, &state.Outer.Value);
    const bool ok = mbedtls_sha256_update_ret(&outer.Value, innerDigest.data(), kDigestSize) == 0 &&
                    mbedtls_sha256_finish_ret(&outer.Value, tag) == 0;
    return ok ? Sorvex_Ok : Sorvex_ErrTagCompute;
}

Result HmacComputeParts(HmacState& state, std::initializer_list<Bytes> parts, std::uint8_t* tag) noexcept {
    Secret<kDigestSize> innerDigest;
    Sha256 inner;
    mbedtls_sha256_clone(&inner.Value, &state.Inner.Value);
    for (Bytes part : parts)
        if (mbedtls_sha256_update_ret(&inner.Value, part.data(), part.size()) != 0) return Sorvex_ErrTagCompute;
    if (mbedtls_sha256_finish_ret(&inner.Value, innerDigest.data()) != 0) return Sorvex_ErrTagCompute;
    Sha256 outer;
    mbedtls_sha256_clone(&outer.Value, &state.Outer.Value);
    const bool ok = mbedtls_sha256_update_ret(&outer.Value, innerDigest.data(), kDigestSize) == 0 &&
                    mbedtls_sha256_finish_ret(&outer.Value, tag) == 0;
    return ok ? Sorvex_Ok : Sorvex_ErrTagCompute;
}

struct CipherState {
    mbedtls_chacha20_context Value;
    CipherState() noexcept { mbedtls_chacha20_init(&Value); }
    ~CipherState() { mbedtls_chacha20_free(&Value); } // wipes key and keystream
    CipherState(const CipherState&) = delete;
    CipherState& operator=(const CipherState&) = delete;
};

void CipherStateDeleter::operator()(CipherState* state) const noexcept {
    delete state;
}

Result CipherSetKey(CipherHandle& state, const std::uint8_t* key) noexcept {
    if (!state) {
        state.reset(new (std::nothrow) CipherState);
        if (!state) return Sorvex_ErrOutOfMemory;
    }
    return mbedtls_chacha20_setkey(&state->Value, key) == 0 ? Sorvex_Ok : Sorvex_ErrTagCompute;
}

Result CipherCrypt(CipherState& state, std::uint32_t sequence, Bytes in, std::uint8_t* out) noexcept {
    if (in.empty()) return Sorvex_Ok;
    std::uint8_t nonce[12] = {};
    StoreU32le(nonce, sequence);
    if (mbedtls_chacha20_starts(&state.Value, nonce, 0) != 0 ||
        mbedtls_chacha20_update(&state.Value, in.size(), in.data(), out) != 0)
        return Sorvex_ErrTagCompute;
    return Sorvex_Ok;
}

Result AesEncryptBlocks(const std::uint8_t* key, const std::uint8_t* in, std::uint8_t* out) noexcept {
    Aes aes;
    if (mbedtls_aes_setkey_enc(&aes.Value, key, 256) != 0 ||
        mbedtls_aes_crypt_ecb(&aes.Value, MBEDTLS_AES_ENCRYPT, in, out) != 0 ||
        mbedtls_aes_crypt_ecb(&aes.Value, MBEDTLS_AES_ENCRYPT, in + 16, out + 16) != 0)
        return Sorvex_ErrAes;
    return Sorvex_Ok;
}

Result AesDecryptBlocks(const std::uint8_t* key, const std::uint8_t* in, std::uint8_t* out) noexcept {
    Aes aes;
    if (mbedtls_aes_setkey_dec(&aes.Value, key, 256) != 0 ||
        mbedtls_aes_crypt_ecb(&aes.Value, MBEDTLS_AES_DECRYPT, in, out) != 0 ||
        mbedtls_aes_crypt_ecb(&aes.Value, MBEDTLS_AES_DECRYPT, in + 16, out + 16) != 0)
        return Sorvex_ErrAes;
    return Sorvex_Ok;
}

} // namespace sorvex_impl::SORVEX_CRYPTO_NS
