// SPDX-License-Identifier: Apache-2.0
// HMAC-SHA-256, ChaCha20 and AES-256 on OpenSSL, with the algorithms
// fetched once and the per-Session contexts kept: a package costs no
// fetch, no provider context and no allocation.
#include "crypto/crypto.h"

#include "ossl_support.h"

#include <openssl/crypto.h>

#include <new>

namespace sorvex_impl::SORVEX_CRYPTO_NS {

namespace {
constexpr std::size_t kBlockSize = 64;
constexpr std::size_t kIvSize = 16;
} // namespace

struct HmacState {
    MdCtxPtr Inner; // has absorbed key XOR ipad
    MdCtxPtr Outer; // has absorbed key XOR opad
    MdCtxPtr Work;  // each tag starts as a copy of Inner, then of Outer
};

void HmacStateDeleter::operator()(HmacState* state) const noexcept {
    delete state; // EVP_MD_CTX_free wipes the digest states
}

Result HmacSetKey(HmacHandle& state, Bytes key) noexcept {
    if (key.size() > kBlockSize) return Sorvex_ErrTagCompute;
    const Algorithms* a = Fetched();
    if (a == nullptr) return Sorvex_ErrOutOfMemory;
    if (!state) {
        HmacHandle made(new (std::nothrow) HmacState);
        if (!made) return Sorvex_ErrOutOfMemory;
        made->Inner.reset(EVP_MD_CTX_new());
        made->Outer.reset(EVP_MD_CTX_new());
        made->Work.reset(EVP_MD_CTX_new());
        if (!made->Inner || !made->Outer || !made->Work) return OsslResourceFailure();
        state = std::move(made);
    }
    Secret<kBlockSize> ipad;
    Secret<kBlockSize> opad;
    for (std::size_t i = 0; i < kBlockSize; ++i) {
        const std::uint8_t k = i < key.size() ? key[i] : 0;
        ipad.Bytes[i] = static_cast<std::uint8_t>(k ^ 0x36);
        opad.Bytes[i] = static_cast<std::uint8_t>(k ^ 0x5c);
    }
    if (EVP_DigestInit_ex2(state->Inner.get(), a->Sha256, nullptr) != 1 ||
        EVP_DigestUpdate(state->Inner.get(), ipad.data(), kBlockSize) != 1 ||
        EVP_DigestInit_ex2(state->Outer.get(), a->Sha256, nullptr) != 1 ||
        EVP_DigestUpdate(state->Outer.get(), opad.data(), kBlockSize) != 1)
        return OsslResourceFailure();
    return Sorvex_Ok;
}

Result HmacCompute(HmacState& state, Bytes message, std::uint8_t* tag) noexcept {
    Secret<kDigestSize> innerDigest;
    unsigned int length = 0;
    EVP_MD_CTX* work = state.Work.get();
    if (EVP_MD_CTX_copy_ex(work, state.Inner.get()) != 1 ||
        EVP_DigestUpdate(work, message.data(), message.size()) != 1 ||
        EVP_DigestFinal_ex(work, innerDigest.data(), &length) != 1 ||
        EVP_MD_CTX_copy_ex(work, state.Outer.get()) != 1 ||
        EVP_DigestUpdate(work, innerDigest.data(), kDigestSize) != 1 ||
        EVP_DigestFinal_ex(work, tag, &length) != 1)
        return OsslResourceFailure();
    return Sorvex_Ok;
}

Result HmacComputeParts(HmacState& state, std::initializer_list<Bytes> parts, std::uint8_t* tag) noexcept {
    Secret<kDigestSize> innerDigest;
    unsigned int length = 0;
    EVP_MD_CTX* work = state.Work.get();
    if (EVP_MD_CTX_copy_ex(work, state.Inner.get()) != 1) return OsslFailure(Sorvex_ErrTagCompute);
    for (Bytes part : parts)
        if (EVP_DigestUpdate(work, part.data(), part.size()) != 1) return OsslFailure(Sorvex_ErrTagCompute);
    if (EVP_DigestFinal_ex(work, innerDigest.data(), &length) != 1 ||
        EVP_MD_CTX_copy_ex(work, state.Outer.get()) != 1 ||
        EVP_DigestUpdate(work, innerDigest.data(), kDigestSize) != 1 || EVP_DigestFinal_ex(work, tag, &length) != 1)
        return OsslFailure(Sorvex_ErrTagCompute);
    return Sorvex_Ok;
}

struct CipherState {
    CipherCtxPtr Ctx;
};

void CipherStateDeleter::operator()(CipherState* state) const noexcept {
    delete state; // EVP_CIPHER_CTX_free wipes key and keystream
}

Result CipherSetKey(CipherHandle& state, const std::uint8_t* key) noexcept {
    const Algorithms* a = Fetched();
    if (a == nullptr) return Sorvex_ErrOutOfMemory;
    const std::uint8_t iv[kIvSize] = {};
    if (!state) {
        CipherHandle made(new (std::nothrow) CipherState);
        if (!made) return Sorvex_ErrOutOfMemory;
        made->Ctx.reset(EVP_CIPHER_CTX_new());
        if (!made->Ctx) return OsslResourceFailure();
        if (EVP_EncryptInit_ex2(made->Ctx.get(), a->ChaCha20, key, iv, nullptr) != 1)
            return OsslResourceFailure();
        state = std::move(made);
        return Sorvex_Ok;
    }
    // The cipher stays: only the key changes.
    if (EVP_EncryptInit_ex2(state->Ctx.get(), nullptr, key, iv, nullptr) != 1) return OsslResourceFailure();
    return Sorvex_Ok;
}

Result CipherCrypt(CipherState& state, std::uint32_t sequence, Bytes in, std::uint8_t* out) noexcept {
    if (in.empty()) return Sorvex_Ok;
    // The 16-byte IV: block counter 0 (little-endian), then the nonce.
    std::uint8_t iv[kIvSize] = {};
    StoreU32le(iv + 4, sequence);
    int written = 0;
    // Only the IV is set: passing the cipher again would rebuild the
    // provider's context on every package.
    if (EVP_EncryptInit_ex2(state.Ctx.get(), nullptr, nullptr, iv, nullptr) != 1 ||
        EVP_EncryptUpdate(state.Ctx.get(), out, &written, in.data(), static_cast<int>(in.size())) != 1 ||
        static_cast<std::size_t>(written) != in.size())
        return OsslResourceFailure();
    return Sorvex_Ok;
}

namespace {

Result AesBlocks(bool encrypt, const std::uint8_t* key, const std::uint8_t* in, std::uint8_t* out) noexcept {
    const Algorithms* a = Fetched();
    if (a == nullptr) return Sorvex_ErrOutOfMemory;
    CipherCtxPtr ctx(EVP_CIPHER_CTX_new());
    if (!ctx) return OsslResourceFailure();
    int written = 0;
    const int init = encrypt ? EVP_EncryptInit_ex2(ctx.get(), a->Aes256Ecb, key, nullptr, nullptr)
                             : EVP_DecryptInit_ex2(ctx.get(), a->Aes256Ecb, key, nullptr, nullptr);
    if (init != 1 || EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1 ||
        EVP_CipherUpdate(ctx.get(), out, &written, in, static_cast<int>(kBlockPairSize)) != 1 ||
        written != static_cast<int>(kBlockPairSize))
        return OsslResourceFailure();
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
