// SPDX-License-Identifier: Apache-2.0
// SHA-256, HKDF-SHA-256 and ChaCha20-Poly1305 on OpenSSL, for the hardened
// profile. The AEAD is put together from the ChaCha20 cipher (a context
// keyed once per state; a package only restarts its stream) and the
// Poly1305 MAC, as RFC 8439 section 2.8 describes it: OpenSSL's own AEAD
// costs about 300 ns more per package in parameter handling, and it would
// decrypt before it checks the tag.
#include "crypto/crypto.h"

#include "ossl_support.h"

#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/kdf.h>

#include <openssl/crypto.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <new>

namespace sorvex_impl::SORVEX_CRYPTO_NS {
namespace {

struct ProfileAlgorithms {
    EVP_MAC* Poly1305 = nullptr;
    EVP_KDF* Hkdf = nullptr;
};

ProfileAlgorithms g_profile;
std::atomic<const ProfileAlgorithms*> g_profileFetched{nullptr};
std::mutex g_profileLock;

// At exit, or at unload when the library is loaded at run time (a static
// object's destructor is tied to the library; an atexit handler may not be).
void ReleaseProfileFetched() noexcept {
    g_profileFetched.store(nullptr);
    EVP_MAC_free(g_profile.Poly1305);
    EVP_KDF_free(g_profile.Hkdf);
    g_profile = ProfileAlgorithms{};
}

// Fetched once for the process, as the backend's other algorithms are.
const ProfileAlgorithms* ProfileFetched() noexcept {
    if (const ProfileAlgorithms* a = g_profileFetched.load(std::memory_order_acquire)) return a;
    std::lock_guard<std::mutex> lock(g_profileLock);
    if (const ProfileAlgorithms* a = g_profileFetched.load(std::memory_order_relaxed)) return a;
    if (g_profile.Poly1305 == nullptr) g_profile.Poly1305 = EVP_MAC_fetch(nullptr, "POLY1305", nullptr);
    if (g_profile.Hkdf == nullptr) g_profile.Hkdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
    if (g_profile.Poly1305 == nullptr || g_profile.Hkdf == nullptr) {
        ERR_clear_error();
        return nullptr;
    }
    struct Releaser {
        ~Releaser() { ReleaseProfileFetched(); }
    };
    static const Releaser releaser;
    g_profileFetched.store(&g_profile, std::memory_order_release);
    return &g_profile;
}

struct FreeKdfCtx {
    void operator()(EVP_KDF_CTX* c) const noexcept { EVP_KDF_CTX_free(c); }
};
struct FreeMacCtx {
    void operator()(EVP_MAC_CTX* c) const noexcept { EVP_MAC_CTX_free(c); } // also wipes
};
using MacCtxPtr = std::unique_ptr<EVP_MAC_CTX, FreeMacCtx>;

constexpr std::uint8_t kZeros[64] = {};

} // namespace

struct AeadState {
    CipherCtxPtr Stream; // ChaCha20 under the state's key
    MacCtxPtr Mac;       // Poly1305, keyed afresh for every package
};

namespace {

// Restarts the stream at block 0 of the nonce: its first 32 bytes are the
// one-time Poly1305 key, and the stream then stands at block 1, where the
// body's keystream begins.
Result StartPackage(AeadState& state, const std::uint8_t* nonce, Secret<64>& block) noexcept {
    std::uint8_t iv[16] = {}; // block counter 0, little-endian, then the nonce
    std::memcpy(iv + 4, nonce, kAeadNonceSize);
    int written = 0;
    if (EVP_EncryptInit_ex2(state.Stream.get(), nullptr, nullptr, iv, nullptr) != 1 ||
        EVP_EncryptUpdate(state.Stream.get(), block.data(), &written, kZeros, sizeof kZeros) != 1 ||
        written != static_cast<int>(sizeof kZeros))
        return OsslFailure(Sorvex_ErrTagCompute);
    return Sorvex_Ok;
}

Result Crypt(AeadState& state, Bytes in, std::uint8_t* out) noexcept {
    if (in.empty()) return Sorvex_Ok;
    int written = 0;
    if (EVP_EncryptUpdate(state.Stream.get(), out, &written, in.data(), static_cast<int>(in.size())) != 1 ||
        static_cast<std::size_t>(written) != in.size())
        return OsslFailure(Sorvex_ErrTagCompute);
    return Sorvex_Ok;
}

// Poly1305 over aad, ciphertext, each padded to 16 bytes, and their
// lengths; short associated data (the profile's is 12 bytes) goes in one
// update with its padding, the ciphertext's padding with the lengths.
Result ComputeTag(AeadState& state, const Secret<64>& block, Bytes aad, Bytes ciphertext,
                  std::uint8_t* tag) noexcept {
    std::uint8_t head[64] = {};
    std::uint8_t tail[32] = {};
    const std::size_t tailPad = (16 - ciphertext.size() % 16) % 16;
    StoreU32le(tail + tailPad, static_cast<std::uint32_t>(aad.size()));
    StoreU32le(tail + tailPad + 4, static_cast<std::uint32_t>(static_cast<std::uint64_t>(aad.size()) >> 32));
    StoreU32le(tail + tailPad + 8, static_cast<std::uint32_t>(ciphertext.size()));
    StoreU32le(tail + tailPad + 12, static_cast<std::uint32_t>(static_cast<std::uint64_t>(ciphertext.size()) >> 32));
    EVP_MAC_CTX* mac = state.Mac.get();
    if (EVP_MAC_init(mac, block.data(), 32, nullptr) != 1) return OsslFailure(Sorvex_ErrTagCompute);
    const std::size_t aadPadded = aad.size() + (16 - aad.size() % 16) % 16;
    bool ok = true;
    if (aadPadded <= sizeof head) {
        if (!aad.empty()) std::memcpy(head, aad.data(), aad.size());
        ok = EVP_MAC_update(mac, head, aadPadded) == 1;
    } else {
        ok = EVP_MAC_update(mac, aad.data(), aad.size()) == 1 &&
             EVP_MAC_update(mac, kZeros, aadPadded - aad.size()) == 1;
    }
    std::size_t length = 0;
    if (!ok || EVP_MAC_update(mac, ciphertext.data(), ciphertext.size()) != 1 ||
        EVP_MAC_update(mac, tail, tailPad + 16) != 1 || EVP_MAC_final(mac, tag, &length, kAeadTagSize) != 1 ||
        length != kAeadTagSize)
        return OsslFailure(Sorvex_ErrTagCompute);
    return Sorvex_Ok;
}

} // namespace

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
    const Algorithms* base = Fetched();
    const ProfileAlgorithms* a = ProfileFetched();
    if (base == nullptr || a == nullptr) return OsslFailure(Sorvex_ErrTagCompute);
    if (!state) {
        AeadHandle made(new (std::nothrow) AeadState);
        if (!made) return Sorvex_ErrOutOfMemory;
        made->Stream.reset(EVP_CIPHER_CTX_new());
        made->Mac.reset(EVP_MAC_CTX_new(a->Poly1305));
        if (!made->Stream || !made->Mac) return OsslFailure(Sorvex_ErrOutOfMemory);
        state = std::move(made);
    }
    const std::uint8_t iv[16] = {};
    if (EVP_EncryptInit_ex2(state->Stream.get(), base->ChaCha20, key, iv, nullptr) != 1)
        return OsslFailure(Sorvex_ErrTagCompute);
    return Sorvex_Ok;
}

Result AeadSeal(AeadState& state, const std::uint8_t* nonce, Bytes aad, Bytes plaintext, std::uint8_t* out,
                std::uint8_t* tag) noexcept {
    Secret<64> block;
    if (Result r = StartPackage(state, nonce, block); r != Sorvex_Ok) return r;
    if (Result r = Crypt(state, plaintext, out); r != Sorvex_Ok) return r;
    return ComputeTag(state, block, aad, Bytes(out, plaintext.size()), tag);
}

Result AeadOpen(AeadState& state, const std::uint8_t* nonce, Bytes aad, Bytes ciphertext, const std::uint8_t* tag,
                std::uint8_t* out) noexcept {
    Secret<64> block;
    if (Result r = StartPackage(state, nonce, block); r != Sorvex_Ok) return r;
    std::uint8_t computed[kAeadTagSize];
    if (Result r = ComputeTag(state, block, aad, ciphertext, computed); r != Sorvex_Ok) return r;
    // The tag first, in constant time; nothing is decrypted for a wrong one.
    if (CRYPTO_memcmp(computed, tag, kAeadTagSize) != 0) return Sorvex_ErrTagMismatch;
    return Crypt(state, ciphertext, out);
}

} // namespace sorvex_impl::SORVEX_CRYPTO_NS
