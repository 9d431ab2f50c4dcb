// SPDX-License-Identifier: Apache-2.0
// The scope guard of an mbed TLS context: initialised when made, freed
// (which wipes what it holds) on every path out.
#pragma once

#include "crypto/crypto.h"

namespace sorvex_impl::SORVEX_CRYPTO_NS {

template <typename T, void (*Init)(T*), void (*Free)(T*)>
struct MbedGuard {
    T Value;
    MbedGuard() noexcept { Init(&Value); }
    ~MbedGuard() { Free(&Value); }
    MbedGuard(const MbedGuard&) = delete;
    MbedGuard& operator=(const MbedGuard&) = delete;
};

} // namespace sorvex_impl::SORVEX_CRYPTO_NS
