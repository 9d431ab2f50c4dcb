// SPDX-License-Identifier: Apache-2.0
// mbed TLS keeps no per-thread or process-wide state of its own: every
// context it uses belongs to the library.
#include "crypto/crypto.h"

namespace sorvex_impl::SORVEX_CRYPTO_NS {

void ReleaseThreadState() noexcept {}

void ReleaseProcessState() noexcept {}

} // namespace sorvex_impl::SORVEX_CRYPTO_NS
