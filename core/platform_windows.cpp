// SPDX-License-Identifier: Apache-2.0
// The DLL's load-time entry point. The LibraryContext is not created here
// but on the first call of an export; the loader lock must not be held
// while the library sets itself up.
#include "platform.h"

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID /*reserved*/) {
    if (reason == DLL_PROCESS_ATTACH) DisableThreadLibraryCalls(instance);
    return TRUE;
}
#endif
