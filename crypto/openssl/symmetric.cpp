// SPDX-License-Identifier: Apache-2.0
// SHA-256, ChaCha20, Poly1305 and AES-256 on OpenSSL, with the algorithms
// fetched once and each context made once per state: after a state's
// first use, a message through SHA-256 (on nettle, or on OpenSSL 3.5 and
// later), ChaCha20 or Poly1305 allocates nothing, and touches no error
// queue (ossl_support.h). Every input here is one the library chose
// (32-byte keys, its own lengths), so every failure is a lack of memory.
#include "backend_state.h"

#include <openssl/core_names.h>

#include <cstring>

namespace sorvex_impl::SORVEX_CRYPTO_NS {

namespace {
constexpr std::size_t kIvSize = 16; // block counter (little-endian) then the nonce
} // namespace

#if defined(SORVEX_SHA256_EVP)
Result Sha256Start(Sha256& state) noexcept {
    const ErrorScope errors;
    const Algorithms* a = Fetched();
    if (a == nullptr) return ResourceFailure();
    if (!state.Ctx) state.Ctx.reset(EVP_MD_CTX_new());
    if (!state.Ctx || EVP_DigestInit_ex2(state.Ctx.get(), a->Sha256, nullptr) != 1) return ResourceFailure();
    return Sorvex_Ok;
}

Result Sha256Update(Sha256& state, Bytes data) noexcept {
    return EVP_DigestUpdate(state.Ctx.get(), data.data(), data.size()) == 1 ? Sorvex_Ok : ResourceFailure();
}

Result Sha256Finish(Sha256& state, std::uint8_t* digest) noexcept {
    unsigned int length = 0;
    return EVP_DigestFinal_ex(state.Ctx.get(), digest, &length) == 1 ? Sorvex_Ok : ResourceFailure();
}

Result Sha256Copy(Sha256& to, const Sha256& from) noexcept {
    if (!to.Ctx) {
        // The first copy makes the context and the provider's.
        const ErrorScope errors;
        to.Ctx.reset(EVP_MD_CTX_new());
        if (!to.Ctx || EVP_MD_CTX_copy_ex(to.Ctx.get(), from.Ctx.get()) != 1) return ResourceFailure();
        return Sorvex_Ok;
    }
    // In place from 3.5 on: the provider's context is copied, not re-made.
    return EVP_MD_CTX_copy_ex(to.Ctx.get(), from.Ctx.get()) == 1 ? Sorvex_Ok : ResourceFailure();
}
#else
Result Sha256Start(Sha256& state) noexcept {
    sha256_init(&state.Ctx);
    return Sorvex_Ok;
}

Result Sha256Update(Sha256& state, Bytes data) noexcept {
    sha256_update(&state.Ctx, data.size(), data.data());
    return Sorvex_Ok;
}

Result Sha256Finish(Sha256& state, std::uint8_t* digest) noexcept {
    sha256_digest(&state.Ctx, kDigestSize, digest);
    return Sorvex_Ok;
}

Result Sha256Copy(Sha256& to, const Sha256& from) noexcept {
    to.Ctx = from.Ctx;
    return Sorvex_Ok;
}
#endif

Result ChaCha20SetKey(ChaCha20& state, const std::uint8_t* key) noexcept {
    const ErrorScope errors;
    const Algorithms* a = Fetched();
    if (a == nullptr) return ResourceFailure();
    const std::uint8_t iv[kIvSize] = {};
    if (!state.Ctx) {
        CipherCtxPtr made(EVP_CIPHER_CTX_new());
        if (!made || EVP_EncryptInit_ex2(made.get(), a->ChaCha20, key, iv, nullptr) != 1) return ResourceFailure();
        state.Ctx = std::move(made);
        return Sorvex_Ok;
    }
    // The cipher stays: only the key changes.
    return EVP_EncryptInit_ex2(state.Ctx.get(), nullptr, key, iv, nullptr) == 1 ? Sorvex_Ok : ResourceFailure();
}

Result ChaCha20Start(ChaCha20& state, const std::uint8_t* nonce, std::uint32_t counter) noexcept {
    std::uint8_t iv[kIvSize];
    StoreU32le(iv, counter);
    std::memcpy(iv + 4, nonce, kChaChaNonceSize);
    // Only the IV is set: passing the cipher again would rebuild the
    // provider's context on every message.
    return EVP_EncryptInit_ex2(state.Ctx.get(), nullptr, nullptr, iv, nullptr) == 1 ? Sorvex_Ok : ResourceFailure();
}

Result ChaCha20Update(ChaCha20& state, Bytes in, std::uint8_t* out) noexcept {
    if (in.empty()) return Sorvex_Ok;
    int written = 0;
    if (EVP_EncryptUpdate(state.Ctx.get(), out, &written, in.data(), static_cast<int>(in.size())) != 1 ||
        static_cast<std::size_t>(written) != in.size())
        return ResourceFailure();
    return Sorvex_Ok;
}

Result Poly1305Start(Poly1305& state, const std::uint8_t* key) noexcept {
    if (!state.Ctx) {
        const ErrorScope errors;
        const Algorithms* a = Fetched();
        if (a == nullptr) return ResourceFailure();
        state.Ctx.reset(EVP_MAC_CTX_new(a->Poly1305));
        if (!state.Ctx) return ResourceFailure();
    }
    return EVP_MAC_init(state.Ctx.get(), key, kPoly1305KeySize, nullptr) == 1 ? Sorvex_Ok : ResourceFailure();
}

Result Poly1305Update(Poly1305& state, Bytes data) noexcept {
    return EVP_MAC_update(state.Ctx.get(), data.data(), data.size()) == 1 ? Sorvex_Ok : ResourceFailure();
}

Result Poly1305Finish(Poly1305& state, std::uint8_t* tag) noexcept {
    std::size_t length = 0;
    if (EVP_MAC_final(state.Ctx.get(), tag, &length, kAeadTagSize) != 1 || length != kAeadTagSize)
        return ResourceFailure();
    return Sorvex_Ok;
}

namespace {

Result AesBlocks(bool encrypt, const std::uint8_t* key, const std::uint8_t* in, std::uint8_t* out) noexcept {
    const ErrorScope errors;
    const Algorithms* a = Fetched();
    if (a == nullptr) return ResourceFailure();
    CipherCtxPtr ctx(EVP_CIPHER_CTX_new());
    if (!ctx) return ResourceFailure();
    int written = 0;
    const int init = encrypt ? EVP_EncryptInit_ex2(ctx.get(), a->Aes256Ecb, key, nullptr, nullptr)
                             : EVP_DecryptInit_ex2(ctx.get(), a->Aes256Ecb, key, nullptr, nullptr);
    if (init != 1 || EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1 ||
        EVP_CipherUpdate(ctx.get(), out, &written, in, static_cast<int>(kBlockPairSize)) != 1 ||
        written != static_cast<int>(kBlockPairSize))
        return ResourceFailure();
    return Sorvex_Ok;
}

} // namespace

Result AesEncryptBlocks(const std::uint8_t* key, const std::uint8_t* in, std::uint8_t* out) noexcept {
    return AesBlocks(true, key, in, out);
}

Result AesDecryptBlocks(const std::uint8_t* key, const std::uint8_t* in, std::uint8_t* out) noexcept {
    return AesBlocks(false, key, in, out);
}

} // namespace sorvex_impl::SORVEX_CRYPTO_NS
