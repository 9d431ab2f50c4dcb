// SPDX-License-Identifier: Apache-2.0
// The DLL's load-time entry point. The LibraryContext is not created here
// but on the first call of an export; the loader lock must not be held
// while the library sets itself up.
//
// Thread notifications stay on: OpenSSL keeps per-thread state (its error
// queue) in thread-locals that Windows never frees, so every thread that
// leaves has it released here. Otherwise a thread-per-connection server
// fed bad keys would grow without bound.
//
// At unload (FreeLibrary) OpenSSL's process-wide state is released after
// the library's own objects: the release is registered with the DLL's exit
// list when the DLL is attached, before any export can create an object
// that holds OpenSSL state, so the runtime calls it after their destructors
// (the list runs last registered first). At process exit it is skipped:
// the other threads are already gone, possibly inside OpenSSL, and the
// system takes the memory back anyway.
//
// The C++ runtime linked into the DLL keeps an emergency pool for
// exceptions (about 73 KB) that it frees only on request: without that,
// every load and unload would leave the pool behind.
#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "crypto/crypto.h"

#include <cstdlib>

#if defined(__GLIBCXX__)
namespace __gnu_cxx {
void __freeres() noexcept; // libstdc++'s release of its emergency pool
}
#endif

namespace {

bool g_processExiting = false;

extern "C" void ReleaseBackendAtUnload() {
    if (g_processExiting) return;
    sorvex_impl::crypto::ReleaseProcessState();
#if defined(__GLIBCXX__)
    __gnu_cxx::__freeres();
#endif
}

} // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE /*instance*/, DWORD reason, LPVOID reserved) {
    switch (reason) {
    case DLL_PROCESS_ATTACH:
        if (std::atexit(ReleaseBackendAtUnload) != 0) return FALSE;
        break;
    case DLL_THREAD_DETACH:
        sorvex_impl::crypto::ReleaseThreadState();
        break;
    case DLL_PROCESS_DETACH:
        // Called before the DLL's exit list runs; reserved is non-null when
        // the process is ending rather than the DLL being unloaded.
        g_processExiting = reserved != nullptr;
        break;
    default:
        break;
    }
    return TRUE;
}
#endif
