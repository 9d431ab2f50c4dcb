// SPDX-License-Identifier: Apache-2.0
// OpenSSL's per-thread and process-wide state, released by the DLL's entry
// point (a shared libcrypto on Linux looks after its own).
#include "crypto/crypto.h"

#include <openssl/crypto.h>

namespace sorvex_impl::SORVEX_CRYPTO_NS {

void ReleaseThreadState() noexcept {
    OPENSSL_thread_stop();
}

void ReleaseProcessState() noexcept {
    OPENSSL_cleanup();
}

} // namespace sorvex_impl::SORVEX_CRYPTO_NS
