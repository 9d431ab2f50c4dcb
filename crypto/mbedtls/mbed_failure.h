// SPDX-License-Identifier: Apache-2.0
// mbed TLS results in the library's terms: which of the dependency's errors
// mean that memory ran out (ErrOutOfMemory in every path).
#pragma once

#include "core/result.h"

#include "crypto/crypto.h"

namespace sorvex_impl::SORVEX_CRYPTO_NS {

// True for the allocation failures of the pk, ecp, mpi, md, cipher and asn1
// modules, also when a higher layer has added its own code to them.
[[nodiscard]] bool IsMbedOutOfMemory(int ret) noexcept;

[[nodiscard]] inline Result MbedFailure(int ret, Result step) noexcept {
    return IsMbedOutOfMemory(ret) ? Sorvex_ErrOutOfMemory : step;
}

} // namespace sorvex_impl::SORVEX_CRYPTO_NS
