// SPDX-License-Identifier: Apache-2.0
// RAII ownership of mbed TLS contexts: init in the constructor, free (which
// also wipes) in the destructor, so every return path releases the context.
#pragma once

#include <mbedtls/aes.h>
#include <mbedtls/chacha20.h>
#include <mbedtls/ecdh.h>
#include <mbedtls/pk.h>
#include <mbedtls/sha256.h>

namespace sorvex {

template <typename T, void (*Init)(T*), void (*Free)(T*)>
class MbedGuard {
public:
    MbedGuard() noexcept { Init(&ctx_); }
    ~MbedGuard() { Free(&ctx_); }
    MbedGuard(const MbedGuard&) = delete;
    MbedGuard& operator=(const MbedGuard&) = delete;

    [[nodiscard]] T* get() noexcept { return &ctx_; }
    [[nodiscard]] const T* get() const noexcept { return &ctx_; }

private:
    T ctx_;
};

using PkContext = MbedGuard<mbedtls_pk_context, mbedtls_pk_init, mbedtls_pk_free>;
using EcdhContext = MbedGuard<mbedtls_ecdh_context, mbedtls_ecdh_init, mbedtls_ecdh_free>;
using AesContext = MbedGuard<mbedtls_aes_context, mbedtls_aes_init, mbedtls_aes_free>;
using ChaChaContext = MbedGuard<mbedtls_chacha20_context, mbedtls_chacha20_init, mbedtls_chacha20_free>;
using Sha256Context = MbedGuard<mbedtls_sha256_context, mbedtls_sha256_init, mbedtls_sha256_free>;

} // namespace sorvex
