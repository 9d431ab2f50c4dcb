// SPDX-License-Identifier: Apache-2.0
#include "mbed_failure.h"

#include <mbedtls/asn1.h>
#include <mbedtls/bignum.h>
#include <mbedtls/cipher.h>
#include <mbedtls/ecp.h>
#include <mbedtls/md.h>
#include <mbedtls/pk.h>
#include <mbedtls/version.h>

namespace sorvex_impl::SORVEX_CRYPTO_NS {

bool IsMbedOutOfMemory(int ret) noexcept {
    if (ret >= 0) return false;
    // Low-level modules use bits 0-6, high-level modules bits 7-14.
    const int magnitude = -ret;
    const int high = -(magnitude & 0x7F80);
    const int low = -(magnitude & 0x007F);
    return high == MBEDTLS_ERR_PK_ALLOC_FAILED || high == MBEDTLS_ERR_ECP_ALLOC_FAILED ||
           high == MBEDTLS_ERR_MD_ALLOC_FAILED || high == MBEDTLS_ERR_CIPHER_ALLOC_FAILED ||
           low == MBEDTLS_ERR_MPI_ALLOC_FAILED || low == MBEDTLS_ERR_ASN1_ALLOC_FAILED;
}

const char* BackendName() noexcept {
    return "mbedtls " MBEDTLS_VERSION_STRING;
}

void StartBackend() noexcept {
    // mbed TLS has no process-wide state and no clean-up of its own.
}

} // namespace sorvex_impl::SORVEX_CRYPTO_NS
