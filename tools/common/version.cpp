// SPDX-License-Identifier: Apache-2.0
#include "tool_crypto.h"

#include <sorvex.h>

#include <cstdio>

namespace sorvex_tools {

// The tools ship with the library and carry its version, not one of their own.
void PrintVersion(const char* tool) { std::printf("%s %s\n", tool, SORVEX_VERSION_STRING); }

} // namespace sorvex_tools
