// SPDX-License-Identifier: Apache-2.0
// Exports that tell a host which library it loaded and what its result
// codes mean. None of them needs the LibraryContext.
#include "core/result_text.h"
#include "sorvex.h"

// A build may append a note to the version text, such as the crypto library
// built into it: -DSORVEX_VERSION_SUFFIX="\" (OpenSSL 3.0.19)\"" (CMake
// option SORVEX_VERSION_SUFFIX).
#ifndef SORVEX_VERSION_SUFFIX
#define SORVEX_VERSION_SUFFIX ""
#endif

using namespace sorvex_impl;

extern "C" {

SORVEX_API const char* Sorvex_GetVersionString(void) { return SORVEX_VERSION_STRING SORVEX_VERSION_SUFFIX; }

SORVEX_API uint32_t Sorvex_GetVersion(void) { return SORVEX_VERSION_NUMBER; }

SORVEX_API const char* Sorvex_ResultName(uint32_t code) { return ResultName(code); }

SORVEX_API const char* Sorvex_ResultMessage(uint32_t code) { return ResultMessage(code); }

} // extern "C"
