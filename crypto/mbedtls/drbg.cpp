// SPDX-License-Identifier: Apache-2.0
// The library's generator on mbed TLS: CTR_DRBG with the default entropy
// collector (the operating system's source and the clock); on Windows with
// BCryptGenRandom, since mbed TLS's own Windows source goes through
// CryptoAPI, which costs milliseconds a call.
#include "crypto/crypto.h"

#include <mbedtls/ctr_drbg.h>
#include <mbedtls/entropy.h>

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <bcrypt.h>
#endif

#include <climits>
#include <cstring>

namespace sorvex_impl::SORVEX_CRYPTO_NS {
namespace {

constexpr std::size_t kEntropyLength = 48;
constexpr int kReseedInterval = 10000;

mbedtls_ctr_drbg_context g_drbg{};
mbedtls_entropy_context g_entropy{};
bool g_entropyReady = false;

#if defined(SORVEX_DETERMINISTIC_RANDOM)
// Set only by the fuzz build, which builds nothing that could be shipped: a
// fixed entropy input makes every run draw the same bytes.
int FixedEntropy(void*, unsigned char* out, std::size_t length) noexcept {
    std::memset(out, 0x5A, length);
    return 0;
}
constexpr auto kEntropySource = FixedEntropy;
constexpr bool kCollector = false;
#elif defined(_WIN32)
int SystemEntropy(void*, unsigned char* out, std::size_t length) noexcept {
    if (length > ULONG_MAX) return MBEDTLS_ERR_ENTROPY_SOURCE_FAILED;
    const NTSTATUS status =
        BCryptGenRandom(nullptr, out, static_cast<ULONG>(length), BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    return status >= 0 ? 0 : MBEDTLS_ERR_ENTROPY_SOURCE_FAILED;
}
constexpr auto kEntropySource = SystemEntropy;
constexpr bool kCollector = false;
#else
constexpr auto kEntropySource = mbedtls_entropy_func;
constexpr bool kCollector = true;
#endif

void EmptyDrbg() noexcept {
    mbedtls_ctr_drbg_free(&g_drbg);
    mbedtls_ctr_drbg_init(&g_drbg);
}

} // namespace

bool DrbgSetUp() noexcept {
    if constexpr (kCollector) {
        if (g_entropyReady) mbedtls_entropy_free(&g_entropy);
        mbedtls_entropy_init(&g_entropy);
    }
    mbedtls_ctr_drbg_init(&g_drbg);
    g_entropyReady = true;
    return true;
}

Result DrbgSeed(Bytes personalization) noexcept {
    // mbed TLS seeds a context once only: a fresh seeding starts empty.
    EmptyDrbg();
    if (!g_entropyReady) return Sorvex_ErrDrbgSeed;
    mbedtls_ctr_drbg_set_entropy_len(&g_drbg, kEntropyLength);
    mbedtls_ctr_drbg_set_reseed_interval(&g_drbg, kReseedInterval);
    if (mbedtls_ctr_drbg_seed(&g_drbg, kEntropySource, &g_entropy, personalization.data(),
                              personalization.size()) != 0) {
        EmptyDrbg();
        return Sorvex_ErrDrbgSeed; // the seeding allocates nothing
    }
    return Sorvex_Ok;
}

bool DrbgReseed(Bytes additional) noexcept {
    if (mbedtls_ctr_drbg_reseed(&g_drbg, additional.data(), additional.size()) == 0) return true;
    EmptyDrbg();
    return false;
}

bool DrbgDraw(MutableBytes out) noexcept {
    return mbedtls_ctr_drbg_random(&g_drbg, out.data(), out.size()) == 0;
}

void DrbgRelease() noexcept {
    EmptyDrbg();
    if constexpr (kCollector) {
        if (g_entropyReady) mbedtls_entropy_free(&g_entropy);
    }
    g_entropyReady = false;
}

} // namespace sorvex_impl::SORVEX_CRYPTO_NS
