// SPDX-License-Identifier: Apache-2.0
// Exports that tell a host which library it loaded and what its result
// codes mean. None of them needs the LibraryContext.
#include "core/result_text.h"
#include "crypto/crypto.h"
#include "sorvex.h"

#include <string>

using namespace sorvex_impl;

extern "C" {

// The number, then the crypto library built in (for the Windows DLL the
// OpenSSL it was cross-built from), made once for the process.
SORVEX_API const char* Sorvex_GetVersionString(void) {
    static const std::string text = std::string(SORVEX_VERSION_STRING) + " (" + crypto::BackendName() + ")";
    return text.c_str();
}

SORVEX_API uint32_t Sorvex_GetVersion(void) { return SORVEX_VERSION_NUMBER; }

SORVEX_API const char* Sorvex_ResultName(uint32_t code) { return ResultName(code); }

SORVEX_API const char* Sorvex_ResultMessage(uint32_t code) { return ResultMessage(code); }

} // extern "C"
