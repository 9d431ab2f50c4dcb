// SPDX-License-Identifier: Apache-2.0
// The guards of function-local statics for the DLL (mingw-w64, with the C++
// runtime linked in). The runtime's own guards wait on a lock and a
// condition that the thread library allocates on first use and never frees:
// 784 bytes lost on every load and unload of the DLL. These use a slim
// reader-writer lock and a condition variable of the system, which need
// neither allocation nor release. Defined here, they take the place of the
// runtime's (the linker takes an archive's member only for what is still
// undefined).
//
// The guard is the 64-bit object of the Itanium C++ ABI: its first byte is
// set once the static is constructed (the compiler's fast path reads only
// that), the second while a thread constructs it.
#include <cstdint> // also says which C++ runtime this is

#if defined(_WIN32) && defined(__GLIBCXX__)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace {

SRWLOCK g_guardLock = SRWLOCK_INIT;
CONDITION_VARIABLE g_guardDone = CONDITION_VARIABLE_INIT;

unsigned char* Done(std::uint64_t* guard) noexcept {
    return reinterpret_cast<unsigned char*>(guard);
}

unsigned char* Busy(std::uint64_t* guard) noexcept {
    return reinterpret_cast<unsigned char*>(guard) + 1;
}

} // namespace

extern "C" int __cxa_guard_acquire(std::uint64_t* guard) {
    if (__atomic_load_n(Done(guard), __ATOMIC_ACQUIRE) != 0) return 0;
    AcquireSRWLockExclusive(&g_guardLock);
    for (;;) {
        if (__atomic_load_n(Done(guard), __ATOMIC_RELAXED) != 0) {
            ReleaseSRWLockExclusive(&g_guardLock);
            return 0;
        }
        if (*Busy(guard) == 0) {
            *Busy(guard) = 1;
            ReleaseSRWLockExclusive(&g_guardLock);
            return 1; // this thread constructs the static
        }
        SleepConditionVariableSRW(&g_guardDone, &g_guardLock, INFINITE, 0);
    }
}

extern "C" void __cxa_guard_release(std::uint64_t* guard) noexcept {
    AcquireSRWLockExclusive(&g_guardLock);
    *Busy(guard) = 0;
    __atomic_store_n(Done(guard), static_cast<unsigned char>(1), __ATOMIC_RELEASE);
    ReleaseSRWLockExclusive(&g_guardLock);
    WakeAllConditionVariable(&g_guardDone);
}

// The constructor threw: the next caller tries again.
extern "C" void __cxa_guard_abort(std::uint64_t* guard) noexcept {
    AcquireSRWLockExclusive(&g_guardLock);
    *Busy(guard) = 0;
    ReleaseSRWLockExclusive(&g_guardLock);
    WakeAllConditionVariable(&g_guardDone);
}
#endif
