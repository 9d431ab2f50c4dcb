// SPDX-License-Identifier: Apache-2.0
// mbed TLS results in the library's terms, in one place: which of the
// dependency's errors mean that memory ran out (28 in every path), and the
// fault points of core/fault.h as mbed TLS errors.
#pragma once

#include "fault.h"
#include "result.h"

namespace sorvex {

// True for the allocation failures of the pk, ecp, mpi, md, cipher and
// asn1 modules, also when a higher layer has added its own code to them
// (mbed TLS composes an error as high-level code + low-level code).
[[nodiscard]] bool IsMbedOutOfMemory(int ret) noexcept;

// The code for a failed mbed TLS call: 28 when memory ran out, otherwise
// the step's own code.
[[nodiscard]] inline Result MbedFailure(int ret, Result step) noexcept {
    return IsMbedOutOfMemory(ret) ? Sorvex_ErrOutOfMemory : step;
}

// The error an armed fault point gives in mbed TLS's terms.
[[nodiscard]] int MbedFaultError(FaultKind kind) noexcept;

// Runs an mbed TLS call behind a fault point: an armed point fails it
// without calling it; otherwise it is the call's own result.
template <typename Call>
[[nodiscard]] inline int MbedCall(FaultPoint point, Call&& call) noexcept {
    if (const FaultKind kind = TakeFault(point); kind != FaultKind::None) return MbedFaultError(kind);
    return call();
}

} // namespace sorvex
