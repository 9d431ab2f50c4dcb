// SPDX-License-Identifier: Apache-2.0
// The mbed TLS backend's primitive states (crypto/primitives.h): each a
// context kept by value, freed (and so wiped) with its owner.
#pragma once

#include "crypto/primitives.h"
#include "mbed_guard.h"

#include <mbedtls/chacha20.h>
#include <mbedtls/poly1305.h>
#include <mbedtls/sha256.h>

namespace sorvex_impl::SORVEX_CRYPTO_NS {

struct Sha256 : MbedGuard<mbedtls_sha256_context, mbedtls_sha256_init, mbedtls_sha256_free> {};
struct ChaCha20 : MbedGuard<mbedtls_chacha20_context, mbedtls_chacha20_init, mbedtls_chacha20_free> {};
struct Poly1305 : MbedGuard<mbedtls_poly1305_context, mbedtls_poly1305_init, mbedtls_poly1305_free> {};

} // namespace sorvex_impl::SORVEX_CRYPTO_NS
