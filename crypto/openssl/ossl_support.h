// SPDX-License-Identifier: Apache-2.0
// What the OpenSSL backend shares between its files: the algorithms
// fetched once for the process, RAII owners of OpenSSL objects, and the
// one rule that turns OpenSSL's error queue into the library's codes.
#pragma once

#include "core/result.h"
#include "crypto/crypto.h"

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>

#include <memory>

namespace sorvex_impl::SORVEX_CRYPTO_NS {

// Fetched on first use and kept until the process ends: passing the
// built-in EVP_chacha20() and friends fetches again on every init.
struct Algorithms {
    EVP_CIPHER* ChaCha20 = nullptr;
    EVP_CIPHER* Aes256Ecb = nullptr;
    EVP_MD* Sha256 = nullptr;
    EVP_MAC* Poly1305 = nullptr;
    EC_GROUP* P256 = nullptr;
    // Not used directly: fetched once so that OpenSSL's method caches are
    // filled before any key operation (a failed operation then leaves no
    // cache entry behind that a successful one would have made).
    EVP_KEYMGMT* EcKeys = nullptr;
    EVP_KEYEXCH* Ecdh = nullptr;
};
// Null when a fetch failed. The algorithms are built into the default
// provider, so only memory can be short then: callers report
// ErrOutOfMemory.
[[nodiscard]] const Algorithms* Fetched() noexcept;

// The error rule. Every backend function that calls OpenSSL opens a scope
// first; the errors its calls queue are read there and removed when it
// returns, while errors the host had queued before stay where they were.
//  - A call on input the library made or checked (its own keys, 32-byte
//    keys, fixed-size blocks, lengths it chose) fails only for want of
//    memory, whatever reason OpenSSL gives: ErrOutOfMemory.
//  - A call on input that may be at fault (a peer's point, the entropy
//    source) gives the code of its step, unless OpenSSL reports an
//    allocation failure: Failure(step).
// The calls a package makes once its states exist (restarting and running
// ChaCha20, Poly1305, SHA-256 updates and copies in place) allocate
// nothing and cannot fail on the library's inputs: they run without a
// scope, which would cost a package more than its CRC (two calls into the
// error queue, about 45 ns here). Should one fail after all, it reports 28
// and leaves OpenSSL's errors beside the host's, which stay untouched.
class ErrorScope {
public:
    // ERR_set_mark marks the newest error, so it says whether there is one.
    ErrorScope() noexcept : hostQueued_(ERR_set_mark() == 1) {}
    ~ErrorScope() { ERR_pop_to_mark(); }
    ErrorScope(const ErrorScope&) = delete;
    ErrorScope& operator=(const ErrorScope&) = delete;

    // ErrOutOfMemory when OpenSSL reported an allocation failure in this
    // scope, otherwise step. With the host's queue empty every queued error
    // is this scope's and each is read; with host errors queued, OpenSSL
    // 3.0 cannot read the older errors of the scope without removing the
    // host's, and the newest decides. (OpenSSL does not always say that
    // memory ran out: an allocation failure inside a point check can read
    // as "not on curve", so the callers check untrusted input a second time
    // before they refuse it.)
    [[nodiscard]] Result Failure(Result step) const noexcept {
        return (Collect(Reasons) & kAllocationFailed) != 0 ? Sorvex_ErrOutOfMemory : step;
    }

    // What the errors of this scope report, read as Failure reads them: the
    // bits of Reasons(error) over all of them, ORed. Read once per scope.
    static constexpr unsigned kAllocationFailed = 1;
    static constexpr unsigned kNoEntropy = 2;
    [[nodiscard]] static unsigned Reasons(unsigned long error) noexcept;
    [[nodiscard]] unsigned Collect(unsigned (*reasons)(unsigned long error)) const noexcept;

private:
    bool hostQueued_;
};

[[nodiscard]] constexpr Result ResourceFailure() noexcept {
    return Sorvex_ErrOutOfMemory;
}

struct FreeBn {
    void operator()(BIGNUM* b) const noexcept { BN_clear_free(b); }
};
struct FreeBnCtx {
    void operator()(BN_CTX* c) const noexcept { BN_CTX_free(c); }
};
struct FreePoint {
    void operator()(EC_POINT* p) const noexcept { EC_POINT_clear_free(p); }
};
struct FreePkey {
    void operator()(EVP_PKEY* p) const noexcept { EVP_PKEY_free(p); }
};
struct FreePkeyCtx {
    void operator()(EVP_PKEY_CTX* c) const noexcept { EVP_PKEY_CTX_free(c); }
};
struct FreeCipherCtx {
    void operator()(EVP_CIPHER_CTX* c) const noexcept { EVP_CIPHER_CTX_free(c); } // also wipes
};
struct FreeMdCtx {
    void operator()(EVP_MD_CTX* c) const noexcept { EVP_MD_CTX_free(c); }
};
struct FreeMacCtx {
    void operator()(EVP_MAC_CTX* c) const noexcept { EVP_MAC_CTX_free(c); } // also wipes
};
using BnPtr = std::unique_ptr<BIGNUM, FreeBn>;
using BnCtxPtr = std::unique_ptr<BN_CTX, FreeBnCtx>;
using PointPtr = std::unique_ptr<EC_POINT, FreePoint>;
using PkeyPtr = std::unique_ptr<EVP_PKEY, FreePkey>;
using PkeyCtxPtr = std::unique_ptr<EVP_PKEY_CTX, FreePkeyCtx>;
using CipherCtxPtr = std::unique_ptr<EVP_CIPHER_CTX, FreeCipherCtx>;
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, FreeMdCtx>;
using MacCtxPtr = std::unique_ptr<EVP_MAC_CTX, FreeMacCtx>;

} // namespace sorvex_impl::SORVEX_CRYPTO_NS
