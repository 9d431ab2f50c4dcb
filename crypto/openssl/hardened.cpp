// SHA-256, HKDF-SHA-256 and ChaCha20-Poly1305 on OpenSSL, for the hardened
// profile. The AEAD keeps one encrypting and one decrypting context per
// state, keyed once: a package only sets its nonce.
#include "crypto/crypto.h"

#include "ossl_support.h"

#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/kdf.h>

#include <atomic>
#include <mutex>
#include <new>

namespace sorvex::SORVEX_CRYPTO_NS {
namespace {

struct ProfileAlgorithms {
    EVP_CIPHER* ChaChaPoly = nullptr;
    EVP_KDF* Hkdf = nullptr;
};

ProfileAlgorithms g_profile;
std::atomic<const ProfileAlgorithms*> g_profileFetched{nullptr};
std::mutex g_profileLock;

// Fetched once for the process, as the backend's other algorithms are.
const ProfileAlgorithms* ProfileFetched() noexcept {
    if (const ProfileAlgorithms* a = g_profileFetched.load(std::memory_order_acquire)) return a;
    std::lock_guard<std::mutex> lock(g_profileLock);
    if (const ProfileAlgorithms* a = g_profileFetched.load(std::memory_order_relaxed)) return a;
    if (g_profile.ChaChaPoly == nullptr) g_profile.ChaChaPoly = EVP_CIPHER_fetch(nullptr, "ChaCha20-Poly1305", nullptr);
    if (g_profile.Hkdf == nullptr) g_profile.Hkdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
    if (g_profile.ChaChaPoly == nullptr || g_profile.Hkdf == nullptr) {
        ERR_clear_error();
        return nullptr;
    }
    g_profileFetched.store(&g_profile, std::memory_order_release);
    return &g_profile;
}

struct FreeKdfCtx {
    void operator()(EVP_KDF_CTX* c) const noexcept { EVP_KDF_CTX_free(c); }
};

} // namespace

struct AeadState {
    CipherCtxPtr Seal;
    CipherCtxPtr Open;
};

void AeadStateDeleter::operator()(AeadState* state) const noexcept {
    delete state; // EVP_CIPHER_CTX_free wipes the keys
}

Result Sha256Of(std::initializer_list<Bytes> parts, std::uint8_t* digest) noexcept {
    const Algorithms* a = Fetched();
    if (a == nullptr) return OsslFailure(Sorvex_ErrTagCompute);
    MdCtxPtr md(EVP_MD_CTX_new());
    if (!md) return OsslFailure(Sorvex_ErrOutOfMemory);
    if (EVP_DigestInit_ex2(md.get(), a->Sha256, nullptr) != 1) return OsslFailure(Sorvex_ErrTagCompute);
    for (Bytes part : parts)
        if (EVP_DigestUpdate(md.get(), part.data(), part.size()) != 1) return OsslFailure(Sorvex_ErrTagCompute);
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(md.get(), digest, &length) != 1) return OsslFailure(Sorvex_ErrTagCompute);
    return Sorvex_Ok;
}

Result HkdfSha256(Bytes salt, Bytes ikm, Bytes info, MutableBytes out) noexcept {
    const ProfileAlgorithms* a = ProfileFetched();
    if (a == nullptr) return OsslFailure(Sorvex_ErrTagCompute);
    std::unique_ptr<EVP_KDF_CTX, FreeKdfCtx> kdf(EVP_KDF_CTX_new(a->Hkdf));
    if (!kdf) return OsslFailure(Sorvex_ErrOutOfMemory);
    // RFC 5869 takes an absent salt as HashLen zero bytes; so does this.
    static const std::uint8_t kZeroSalt[32] = {};
    const Bytes usedSalt = salt.empty() ? Bytes(kZeroSalt) : salt;
    char digest[] = "SHA256";
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<std::uint8_t*>(ikm.data()), ikm.size()),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<std::uint8_t*>(usedSalt.data()),
                                          usedSalt.size()),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<std::uint8_t*>(info.data()), info.size()),
        OSSL_PARAM_construct_end(),
    };
    if (EVP_KDF_derive(kdf.get(), out.data(), out.size(), params) != 1) return OsslFailure(Sorvex_ErrTagCompute);
    return Sorvex_Ok;
}

Result AeadSetKey(AeadHandle& state, const std::uint8_t* key) noexcept {
    const ProfileAlgorithms* a = ProfileFetched();
    if (a == nullptr) return OsslFailure(Sorvex_ErrTagCompute);
    if (!state) {
        AeadHandle made(new (std::nothrow) AeadState);
        if (!made) return Sorvex_ErrOutOfMemory;
        made->Seal.reset(EVP_CIPHER_CTX_new());
        made->Open.reset(EVP_CIPHER_CTX_new());
        if (!made->Seal || !made->Open) return OsslFailure(Sorvex_ErrOutOfMemory);
        state = std::move(made);
    }
    if (EVP_EncryptInit_ex2(state->Seal.get(), a->ChaChaPoly, key, nullptr, nullptr) != 1 ||
        EVP_DecryptInit_ex2(state->Open.get(), a->ChaChaPoly, key, nullptr, nullptr) != 1)
        return OsslFailure(Sorvex_ErrTagCompute);
    return Sorvex_Ok;
}

Result AeadSeal(AeadState& state, const std::uint8_t* nonce, Bytes aad, Bytes plaintext, std::uint8_t* out,
                std::uint8_t* tag) noexcept {
    EVP_CIPHER_CTX* ctx = state.Seal.get();
    int written = 0;
    // Only the nonce is set: the key stays, and so does the provider context.
    if (EVP_EncryptInit_ex2(ctx, nullptr, nullptr, nonce, nullptr) != 1 ||
        (!aad.empty() && EVP_EncryptUpdate(ctx, nullptr, &written, aad.data(), static_cast<int>(aad.size())) != 1))
        return OsslFailure(Sorvex_ErrTagCompute);
    // An update with no output buffer would count as associated data.
    if (!plaintext.empty() &&
        (EVP_EncryptUpdate(ctx, out, &written, plaintext.data(), static_cast<int>(plaintext.size())) != 1 ||
         static_cast<std::size_t>(written) != plaintext.size()))
        return OsslFailure(Sorvex_ErrTagCompute);
    if (EVP_EncryptFinal_ex(ctx, out + plaintext.size(), &written) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_GET_TAG, static_cast<int>(kAeadTagSize), tag) != 1)
        return OsslFailure(Sorvex_ErrTagCompute);
    return Sorvex_Ok;
}

Result AeadOpen(AeadState& state, const std::uint8_t* nonce, Bytes aad, Bytes ciphertext, const std::uint8_t* tag,
                std::uint8_t* out) noexcept {
    EVP_CIPHER_CTX* ctx = state.Open.get();
    int written = 0;
    if (EVP_DecryptInit_ex2(ctx, nullptr, nullptr, nonce, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_SET_TAG, static_cast<int>(kAeadTagSize),
                            const_cast<std::uint8_t*>(tag)) != 1 ||
        (!aad.empty() && EVP_DecryptUpdate(ctx, nullptr, &written, aad.data(), static_cast<int>(aad.size())) != 1))
        return OsslFailure(Sorvex_ErrTagCompute);
    if (!ciphertext.empty() &&
        (EVP_DecryptUpdate(ctx, out, &written, ciphertext.data(), static_cast<int>(ciphertext.size())) != 1 ||
         static_cast<std::size_t>(written) != ciphertext.size()))
        return OsslFailure(Sorvex_ErrTagCompute);
    // The tag is compared (in constant time) only here.
    if (EVP_DecryptFinal_ex(ctx, out + ciphertext.size(), &written) != 1) {
        ERR_clear_error();
        return Sorvex_ErrTagMismatch;
    }
    return Sorvex_Ok;
}

} // namespace sorvex::SORVEX_CRYPTO_NS
