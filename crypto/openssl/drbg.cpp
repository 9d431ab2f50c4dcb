// SPDX-License-Identifier: Apache-2.0
// The library's generator on OpenSSL: a CTR-DRBG instance of its own
// (AES-256 with the derivation function) that takes its entropy from the
// operating system, the same construction as on the other backend.
#include "crypto/crypto.h"
#include "ossl_support.h"

#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>

#include <cstring>

namespace sorvex_impl::SORVEX_CRYPTO_NS {
namespace {

#if !defined(SORVEX_DETERMINISTIC_RANDOM)
constexpr unsigned int kStrength = 256;
constexpr unsigned int kReseedInterval = 10000;
#endif

EVP_RAND_CTX* g_drbg = nullptr;
bool g_entropyReady = false;

#if defined(SORVEX_DETERMINISTIC_RANDOM)
// Set only by the fuzz build, which builds nothing that could be shipped:
// the draws are a keystream under a fixed key, restarted by every seeding,
// so that every run of a fuzz target draws the same bytes.
EVP_CIPHER_CTX* g_stream = nullptr;
#endif

void Drop() noexcept {
    EVP_RAND_CTX_free(g_drbg); // uninstantiates, which wipes the state
    g_drbg = nullptr;
#if defined(SORVEX_DETERMINISTIC_RANDOM)
    EVP_CIPHER_CTX_free(g_stream);
    g_stream = nullptr;
#endif
}

} // namespace

bool DrbgSetUp() noexcept {
    Drop();
    g_entropyReady = true;
    return true;
}

Result DrbgSeed(Bytes personalization) noexcept {
    const ErrorScope errors;
    Drop();
    if (!g_entropyReady) return Sorvex_ErrDrbgSeed;
#if defined(SORVEX_DETERMINISTIC_RANDOM)
    (void)personalization;
    static const unsigned char key[32] = {0x5A, 0x5A, 0x5A, 0x5A};
    static const unsigned char iv[16] = {};
    g_stream = EVP_CIPHER_CTX_new();
    if (g_stream == nullptr || EVP_EncryptInit_ex2(g_stream, EVP_chacha20(), key, iv, nullptr) != 1) {
        Drop();
        return Sorvex_ErrOutOfMemory;
    }
    return Sorvex_Ok;
#else
    EVP_RAND* rand = EVP_RAND_fetch(nullptr, "CTR-DRBG", nullptr);
    if (rand == nullptr) {
        Drop();
        return Sorvex_ErrOutOfMemory;
    }
    g_drbg = EVP_RAND_CTX_new(rand, nullptr); // no parent: the operating system's entropy
    EVP_RAND_free(rand);
    if (g_drbg == nullptr) {
        Drop();
        return Sorvex_ErrOutOfMemory;
    }
    char cipher[] = "AES-256-CTR";
    int useDf = 1;
    unsigned int requests = kReseedInterval;
    time_t seconds = 0; // no reseeding by time: only by the request count
    const OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_DRBG_PARAM_CIPHER, cipher, 0),
        OSSL_PARAM_construct_int(OSSL_DRBG_PARAM_USE_DF, &useDf),
        OSSL_PARAM_construct_uint(OSSL_DRBG_PARAM_RESEED_REQUESTS, &requests),
        OSSL_PARAM_construct_time_t(OSSL_DRBG_PARAM_RESEED_TIME_INTERVAL, &seconds),
        OSSL_PARAM_construct_end()};
    if (EVP_RAND_instantiate(g_drbg, kStrength, 0, personalization.data(), personalization.size(), params) != 1) {
        // The instantiation draws entropy and allocates its state: only a
        // source that gave no entropy (and no lack of memory) is 16.
        const unsigned reasons = errors.Collect(ErrorScope::Reasons);
        const Result r = reasons == ErrorScope::kNoEntropy ? Sorvex_ErrDrbgSeed : Sorvex_ErrOutOfMemory;
        Drop();
        return r;
    }
    return Sorvex_Ok;
#endif
}

bool DrbgReseed(Bytes additional) noexcept {
    const ErrorScope errors;
#if defined(SORVEX_DETERMINISTIC_RANDOM)
    (void)additional;
    return g_stream != nullptr;
#else
    if (g_drbg != nullptr && EVP_RAND_reseed(g_drbg, 0, nullptr, 0, additional.data(), additional.size()) == 1)
        return true;
    Drop();
    return false;
#endif
}

bool DrbgDraw(MutableBytes out) noexcept {
    const ErrorScope errors;
#if defined(SORVEX_DETERMINISTIC_RANDOM)
    if (g_stream == nullptr) return false;
    std::memset(out.data(), 0, out.size());
    int written = 0;
    return EVP_EncryptUpdate(g_stream, out.data(), &written, out.data(), static_cast<int>(out.size())) == 1;
#else
    if (g_drbg == nullptr) return false;
    return EVP_RAND_generate(g_drbg, out.data(), out.size(), kStrength, 0, nullptr, 0) == 1;
#endif
}

void DrbgRelease() noexcept {
    Drop();
    g_entropyReady = false;
}

} // namespace sorvex_impl::SORVEX_CRYPTO_NS
