// SPDX-License-Identifier: Apache-2.0
// Exports of the library core. Each one reaches the LibraryContext first
// (creating it on the first call of any export), then forwards.
#include "core/lifecycle.h"
#include "keys/key_store.h"
#include "sorvex.h"

using namespace sorvex_impl;

extern "C" {

SORVEX_API uint32_t Sorvex_InitLib(uint8_t capacity) { return ToPublic(InitLib(Context(), capacity)); }

SORVEX_API uint32_t Sorvex_FiniLib(void) { return ToPublic(FiniLib(Context())); }

SORVEX_API void Sorvex_SetUserType(uint32_t type) { SetUserType(Context(), type); }

SORVEX_API void Sorvex_SetPacketWindowSize(uint32_t n) { SetPacketWindowSize(Context(), n); }

SORVEX_API uint32_t Sorvex_GenerateSessionKey(uint8_t* out) {
    (void)Context();
    return ToPublic(GenerateSessionKey(out));
}

} // extern "C"
