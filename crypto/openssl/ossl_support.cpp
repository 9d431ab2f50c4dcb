// SPDX-License-Identifier: Apache-2.0
#include "ossl_support.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/obj_mac.h>
#include <openssl/opensslv.h>
#include <openssl/proverr.h>
#include <openssl/randerr.h>

#include <atomic>
#include <mutex>

namespace sorvex_impl::SORVEX_CRYPTO_NS {
namespace {

std::mutex g_fetchLock;
std::atomic<const Algorithms*> g_fetched{nullptr};
Algorithms g_algorithms;

// Made after the first fetch, so that its destructor runs before OpenSSL's
// own clean-up at exit (they run in reverse order), and at unload when the
// library is loaded at run time (a static object's destructor is tied to
// the library; an atexit handler may not be).
void ReleaseFetched() noexcept {
    g_fetched.store(nullptr);
    EVP_CIPHER_free(g_algorithms.ChaCha20);
    EVP_CIPHER_free(g_algorithms.Aes256Ecb);
    EVP_MD_free(g_algorithms.Sha256);
    EVP_MAC_free(g_algorithms.Poly1305);
    EC_GROUP_free(g_algorithms.P256);
    EVP_KEYMGMT_free(g_algorithms.EcKeys);
    EVP_KEYEXCH_free(g_algorithms.Ecdh);
    g_algorithms = Algorithms{};
}

} // namespace

const Algorithms* Fetched() noexcept {
    if (const Algorithms* a = g_fetched.load(std::memory_order_acquire)) return a;
    std::lock_guard<std::mutex> lock(g_fetchLock);
    if (const Algorithms* a = g_fetched.load(std::memory_order_relaxed)) return a;
    // The scope also makes this thread's error state, which OpenSSL keeps
    // until the thread ends: made here, it is not mistaken for a block that
    // a failed call left behind.
    const ErrorScope errors;
    Algorithms& a = g_algorithms;
    if (a.ChaCha20 == nullptr) a.ChaCha20 = EVP_CIPHER_fetch(nullptr, "ChaCha20", nullptr);
    if (a.Aes256Ecb == nullptr) a.Aes256Ecb = EVP_CIPHER_fetch(nullptr, "AES-256-ECB", nullptr);
    if (a.Sha256 == nullptr) a.Sha256 = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    if (a.Poly1305 == nullptr) a.Poly1305 = EVP_MAC_fetch(nullptr, "POLY1305", nullptr);
    if (a.P256 == nullptr) a.P256 = EC_GROUP_new_by_curve_name_ex(nullptr, nullptr, NID_X9_62_prime256v1);
    if (a.EcKeys == nullptr) a.EcKeys = EVP_KEYMGMT_fetch(nullptr, "EC", nullptr);
    if (a.Ecdh == nullptr) a.Ecdh = EVP_KEYEXCH_fetch(nullptr, "ECDH", nullptr);
    if (a.ChaCha20 == nullptr || a.Aes256Ecb == nullptr || a.Sha256 == nullptr || a.Poly1305 == nullptr ||
        a.P256 == nullptr || a.EcKeys == nullptr || a.Ecdh == nullptr)
        return nullptr; // tried again on the next call
    struct Releaser {
        ~Releaser() { ReleaseFetched(); }
    };
    static const Releaser releaser;
    g_fetched.store(&a, std::memory_order_release);
    return &a;
}

unsigned ErrorScope::Reasons(unsigned long error) noexcept {
    const int reason = ERR_GET_REASON(error);
    unsigned bits = 0;
    if (reason == ERR_GET_REASON(ERR_R_MALLOC_FAILURE)) bits |= kAllocationFailed;
    if ((ERR_GET_LIB(error) == ERR_LIB_PROV && reason == PROV_R_ERROR_RETRIEVING_ENTROPY) ||
        (ERR_GET_LIB(error) == ERR_LIB_RAND && reason == RAND_R_ERROR_RETRIEVING_ENTROPY))
        bits |= kNoEntropy;
    return bits;
}

unsigned ErrorScope::Collect(unsigned (*reasons)(unsigned long error)) const noexcept {
    if (hostQueued_) return reasons(ERR_peek_last_error());
    // Every queued error is this scope's, so reading them (which removes
    // them) takes nothing from the host.
    unsigned bits = 0;
    for (unsigned long e = ERR_get_error(); e != 0; e = ERR_get_error()) bits |= reasons(e);
    return bits;
}

const char* BackendName() noexcept {
    return "openssl " OPENSSL_FULL_VERSION_STR;
}

void StartBackend() noexcept {
    (void)Fetched();
}

} // namespace sorvex_impl::SORVEX_CRYPTO_NS
