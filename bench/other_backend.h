// SPDX-License-Identifier: Apache-2.0
// The library built on the other crypto backend (mbed TLS), loaded from
// the path in SORVEX_BENCH_MBEDTLS_LIBRARY into a namespace of its own, so
// that its data path runs beside this build's in the same run.
#pragma once

#include "sorvex.h"

#include <cstdint>

namespace bench {

struct OtherBackend {
    decltype(&Sorvex_InitLib) InitLib;
    decltype(&Sorvex_CreateSession) CreateSession;
    decltype(&Sorvex_DestroySession) DestroySession;
    decltype(&Sorvex_SetSessionEncKey) SetSessionEncKey;
    decltype(&Sorvex_SetKeyPairForSession) SetKeyPairForSession;
    decltype(&Sorvex_EncECDHDataPackage) Seal;
    decltype(&Sorvex_DecECDHPackage) Open;
};

// Null when the variable is not set; throws when the library does not load.
const OtherBackend* MbedTlsBuild();

} // namespace bench
