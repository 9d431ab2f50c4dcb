// SPDX-License-Identifier: Apache-2.0
// Fault points: each call of a dependency (and each allocation of the
// library's own) asks here first whether it is to fail. In the shipped
// library TakeFault is a constant "no" and the question compiles away; only
// the test library sorvex_faults (built with SORVEX_FAULT_INJECTION) can be
// told to fail the n-th call at a point, so that every error path runs
// under test without editing the code under test.
#pragma once

#include "result.h"

#include <cstdint>

namespace sorvex_impl {

// The dependency operations a test can make fail. The numbers are what the
// test control functions take (fault_control.h); append, never renumber.
enum class FaultPoint : std::uint8_t {
    KeySetup = 0,  // the key container for a new key pair
    KeyGen = 1,    // curve load and key generation
    DerParse = 2,  // parsing a private or public key DER
    DerWrite = 3,  // writing a new key as DER (the public key first, then the private key)
    Ecdh = 4,      // point validation, ECDH set-up and the shared secret
    Aes = 5,       // AES key set-up and the two block operations
    Hmac = 6,      // the tag's digest (pad set-up and message)
    ChaCha20 = 7,  // the body cipher (mbed TLS's cannot fail with a 32-byte key: no call site asks yet)
    Drbg = 8,      // seeding the generator and drawing from it
    Alloc = 9,     // the library's own allocations (Session, replay window, cache, key table)
    Aead = 10,     // the hardened profile's ChaCha20-Poly1305: keying a direction, sealing, opening
    Kdf = 11,      // the hardened profile's HKDF-SHA-256 and SHA-256 (handshake MAC keys, data keys, request hash)
    Count = 12
};

// How an armed call fails: with an ordinary error of the operation, or as
// if the dependency had run out of memory.
enum class FaultKind : std::uint8_t { None = 0, Error = 1, OutOfMemory = 2 };

#if defined(SORVEX_FAULT_INJECTION)
// Counts the call and says whether (and how) it is to fail.
[[nodiscard]] FaultKind TakeFault(FaultPoint point) noexcept;
#else
[[nodiscard]] constexpr FaultKind TakeFault(FaultPoint) noexcept { return FaultKind::None; }
#endif

// The code an armed point gives an operation whose own failure is step:
// ErrOutOfMemory for an allocation failure; Ok when the point is not armed.
[[nodiscard]] inline Result InjectedFailure(FaultPoint point, Result step) noexcept {
    switch (TakeFault(point)) {
    case FaultKind::None: return Sorvex_Ok;
    case FaultKind::OutOfMemory: return Sorvex_ErrOutOfMemory;
    case FaultKind::Error: break;
    }
    return step;
}

// For the library's own allocations: true when the allocation is to be
// treated as failed.
[[nodiscard]] inline bool AllocationRefused() noexcept {
    return TakeFault(FaultPoint::Alloc) != FaultKind::None;
}

} // namespace sorvex_impl
