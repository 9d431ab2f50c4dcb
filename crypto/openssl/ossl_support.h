// SPDX-License-Identifier: Apache-2.0
// What the OpenSSL backend shares between its files: the algorithms
// fetched once for the process, RAII owners of OpenSSL objects, and the
// mapping of OpenSSL's error queue to the library's result codes.
#pragma once

#include "core/result.h"
#include "crypto/crypto.h"

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/evp.h>

#include <memory>

namespace sorvex_impl::SORVEX_CRYPTO_NS {

// Fetched on first use and kept until the process ends: passing the
// built-in EVP_chacha20() and friends fetches again on every init.
struct Algorithms {
    EVP_CIPHER* ChaCha20 = nullptr;
    EVP_CIPHER* Aes256Ecb = nullptr;
    EVP_MD* Sha256 = nullptr;
    EC_GROUP* P256 = nullptr;
    // Not used directly: fetched once so that OpenSSL's method caches are
    // filled before any key operation (a failed operation then leaves no
    // cache entry behind that a successful one would have made).
    EVP_KEYMGMT* EcKeys = nullptr;
    EVP_KEYEXCH* Ecdh = nullptr;
    const BIGNUM* Order = nullptr; // of P256
};
// Null when a fetch failed (memory, or a provider without the algorithm).
[[nodiscard]] const Algorithms* Fetched() noexcept;

// The code for a failed OpenSSL call on input that may be at fault:
// ErrOutOfMemory when the error queue reports an allocation failure,
// otherwise step. Empties the queue, so that no error of one call is seen
// by the next one. (OpenSSL does not always say that memory ran out: an
// allocation failure inside a point check can read as "not on curve", so
// the callers check untrusted input a second time before they refuse it.)
[[nodiscard]] Result OsslFailure(Result step) noexcept;

// The code for a failed OpenSSL call on input the library has already
// checked (keys it made or validated, 32-byte keys, fixed-size blocks):
// nothing but a lack of memory makes such a call fail, whatever reason
// OpenSSL gives, so it is ErrOutOfMemory. Empties the queue.
[[nodiscard]] Result OsslResourceFailure() noexcept;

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
using BnPtr = std::unique_ptr<BIGNUM, FreeBn>;
using BnCtxPtr = std::unique_ptr<BN_CTX, FreeBnCtx>;
using PointPtr = std::unique_ptr<EC_POINT, FreePoint>;
using PkeyPtr = std::unique_ptr<EVP_PKEY, FreePkey>;
using PkeyCtxPtr = std::unique_ptr<EVP_PKEY_CTX, FreePkeyCtx>;
using CipherCtxPtr = std::unique_ptr<EVP_CIPHER_CTX, FreeCipherCtx>;
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, FreeMdCtx>;

} // namespace sorvex_impl::SORVEX_CRYPTO_NS
