// SPDX-License-Identifier: Apache-2.0
// The OpenSSL backend's primitive states (crypto/primitives.h). SHA-256
// comes from OpenSSL's own digest where EVP_MD_CTX_copy_ex copies in
// place (3.5 and later); on 3.0 to 3.4 that copy frees and re-creates the
// provider's context, an allocation per copy and so two per tag, and
// SHA-256 comes from nettle, whose state is a plain value.
#pragma once

#include "crypto/primitives.h"
#include "ossl_support.h"

#include <openssl/opensslv.h>

#if OPENSSL_VERSION_NUMBER >= 0x30500000L
#define SORVEX_SHA256_EVP 1
#else
#include <nettle/sha2.h>
#endif

namespace sorvex_impl::SORVEX_CRYPTO_NS {

#if defined(SORVEX_SHA256_EVP)
struct Sha256 {
    MdCtxPtr Ctx; // made by the first start; EVP_MD_CTX_free wipes it
};
#else
struct Sha256 {
    sha256_ctx Ctx{};
    Sha256() = default;
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;
    ~Sha256() { WipeObject(Ctx); }
};
#endif

struct ChaCha20 {
    CipherCtxPtr Ctx; // EVP_CIPHER_CTX_free wipes key and keystream
};

struct Poly1305 {
    MacCtxPtr Ctx;
};

} // namespace sorvex_impl::SORVEX_CRYPTO_NS
