// SPDX-License-Identifier: Apache-2.0
// sorvex.dll over the lifetime of a host process: many threads that each
// meet a refused key and end, and many loads and unloads. Neither may grow
// the C runtime's heap (which the DLL and this program share). The program
// loads the DLL at run time and never links it, so an unload really removes
// it.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <malloc.h>

#include "sorvex.h"

#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace {

// The exports these tests use, looked up by name.
struct Api {
    decltype(&Sorvex_InitLib) InitLib = nullptr;
    decltype(&Sorvex_FiniLib) FiniLib = nullptr;
    decltype(&Sorvex_GeneratePublicAndPrivateKey) GeneratePublicAndPrivateKey = nullptr;
    decltype(&Sorvex_SetPBKeyAndPRKey) SetPBKeyAndPRKey = nullptr;
    decltype(&Sorvex_GenerateMasterKey) GenerateMasterKey = nullptr;
    decltype(&Sorvex_CreateSession) CreateSession = nullptr;
    decltype(&Sorvex_DestroySession) DestroySession = nullptr;
};

template <typename F>
void Bind(HMODULE module, F& slot, const char* name) {
    slot = reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module, name)));
    ASSERT_NE(slot, nullptr) << name;
}

void Load(HMODULE& module, Api& api) {
    module = LoadLibraryW(L"sorvex.dll");
    ASSERT_NE(module, nullptr) << "LoadLibrary: error " << GetLastError();
    ASSERT_NO_FATAL_FAILURE(Bind(module, api.InitLib, "Sorvex_InitLib"));
    ASSERT_NO_FATAL_FAILURE(Bind(module, api.FiniLib, "Sorvex_FiniLib"));
    ASSERT_NO_FATAL_FAILURE(Bind(module, api.GeneratePublicAndPrivateKey, "Sorvex_GeneratePublicAndPrivateKey"));
    ASSERT_NO_FATAL_FAILURE(Bind(module, api.SetPBKeyAndPRKey, "Sorvex_SetPBKeyAndPRKey"));
    ASSERT_NO_FATAL_FAILURE(Bind(module, api.GenerateMasterKey, "Sorvex_GenerateMasterKey"));
    ASSERT_NO_FATAL_FAILURE(Bind(module, api.CreateSession, "Sorvex_CreateSession"));
    ASSERT_NO_FATAL_FAILURE(Bind(module, api.DestroySession, "Sorvex_DestroySession"));
}

// Bytes in use on the C runtime's heap.
std::size_t HeapInUse() {
    _HEAPINFO entry{};
    entry._pentry = nullptr;
    std::size_t used = 0;
    int status = _HEAPOK;
    while ((status = _heapwalk(&entry)) == _HEAPOK)
        if (entry._useflag == _USEDENTRY) used += entry._size;
    EXPECT_EQ(status, _HEAPEND) << "the heap cannot be walked";
    return used;
}

struct Keys {
    std::array<std::uint8_t, SORVEX_KEY_DER_MAX> Public{};
    std::array<std::uint8_t, SORVEX_KEY_DER_MAX> Private{};
    std::uint32_t PublicLength = 0;
    std::uint32_t PrivateLength = 0;
    // The public key with its last coordinate byte changed: no point of the curve.
    std::array<std::uint8_t, SORVEX_KEY_DER_MAX> OffCurve{};
};

// Initialises the library with a generated own key pair installed.
void Prepare(const Api& s, Keys& keys) {
    ASSERT_EQ(s.InitLib(4), Sorvex_Ok);
    ASSERT_EQ(s.GeneratePublicAndPrivateKey(keys.Public.data(), &keys.PublicLength, keys.Private.data(),
                                            &keys.PrivateLength),
              Sorvex_Ok);
    ASSERT_EQ(keys.PublicLength, SORVEX_PUBLIC_KEY_SIZE);
    ASSERT_EQ(s.SetPBKeyAndPRKey(keys.Public.data(), keys.PublicLength, keys.Private.data(), keys.PrivateLength),
              Sorvex_Ok);
    keys.OffCurve = keys.Public;
    keys.OffCurve[SORVEX_PUBLIC_KEY_SIZE - 1] ^= 0x01;
}

void LoadAndPrepare(HMODULE& module, Api& api, Keys& keys) {
    ASSERT_NO_FATAL_FAILURE(Load(module, api));
    ASSERT_NO_FATAL_FAILURE(Prepare(api, keys));
}

// One good derivation and one refused: the refusal leaves OpenSSL's error
// state in the calling thread.
std::uint32_t DeriveGoodAndBad(const Api& s, const Keys& keys) {
    std::array<std::uint8_t, SORVEX_KEY_SIZE> master{};
    const std::uint32_t good = s.GenerateMasterKey(keys.Public.data(), master.data());
    if (good != Sorvex_Ok) return good;
    const std::uint32_t bad = s.GenerateMasterKey(keys.OffCurve.data(), master.data());
    if (bad == Sorvex_Ok) return 0xFFFFFFFFu;
    return Sorvex_Ok;
}

struct ThreadWork {
    const Api* S;
    const Keys* K;
    std::uint32_t Result;
};

DWORD WINAPI DeriveInThread(LPVOID argument) {
    auto* work = static_cast<ThreadWork*>(argument);
    work->Result = DeriveGoodAndBad(*work->S, *work->K);
    return 0;
}

// Runs count threads, batch at a time; each must have been refused its bad key.
void RunThreads(const Api& s, const Keys& keys, int count) {
    constexpr int kBatch = 8;
    for (int done = 0; done < count; done += kBatch) {
        std::array<ThreadWork, kBatch> work{};
        std::array<HANDLE, kBatch> threads{};
        for (int i = 0; i < kBatch; ++i) {
            work[static_cast<std::size_t>(i)] = ThreadWork{&s, &keys, 0xFFFFFFFFu};
            threads[static_cast<std::size_t>(i)] =
                CreateThread(nullptr, 0, DeriveInThread, &work[static_cast<std::size_t>(i)], 0, nullptr);
            ASSERT_NE(threads[static_cast<std::size_t>(i)], nullptr);
        }
        ASSERT_EQ(WaitForMultipleObjects(kBatch, threads.data(), TRUE, 60000), WAIT_OBJECT_0);
        for (int i = 0; i < kBatch; ++i) {
            CloseHandle(threads[static_cast<std::size_t>(i)]);
            ASSERT_EQ(work[static_cast<std::size_t>(i)].Result, Sorvex_Ok) << "thread " << done + i;
        }
    }
}

// Without the release of OpenSSL's per-thread state at thread detach, each
// thread leaves about 900 bytes behind: 1,000 threads, close to a megabyte.
// Allowed here: 32 bytes a thread.
TEST(DllLifetimeTest, ThousandThreadsRefusedABadKeyLeaveTheHeapAsItWas) {
    HMODULE module = nullptr;
    Api s;
    Keys keys;
    ASSERT_NO_FATAL_FAILURE(LoadAndPrepare(module, s, keys));
    // The first threads fill what is made once per process.
    ASSERT_NO_FATAL_FAILURE(RunThreads(s, keys, 16));
    const std::size_t before = HeapInUse();
    ASSERT_NO_FATAL_FAILURE(RunThreads(s, keys, 1000));
    const std::size_t after = HeapInUse();
    EXPECT_LT(after, before + 32 * 1000) << "heap in use grew from " << before << " to " << after << " bytes";
    EXPECT_EQ(s.FiniLib(), Sorvex_Ok);
    EXPECT_TRUE(FreeLibrary(module));
}

// Load, use, unload: the DLL must really leave the process each time (a
// pinned module never unloads), and what it allocated must go with it.
// Allowed here: 32 bytes a round.
TEST(DllLifetimeTest, ThousandLoadsAndUnloadsLeaveTheHeapAsItWas) {
    auto round = [](int index) {
        HMODULE module = nullptr;
        Api s;
        Keys keys;
        ASSERT_NO_FATAL_FAILURE(LoadAndPrepare(module, s, keys));
        ASSERT_EQ(DeriveGoodAndBad(s, keys), Sorvex_Ok) << "round " << index;
        Sorvex_Session session = s.CreateSession();
        ASSERT_NE(session, nullptr);
        ASSERT_EQ(s.DestroySession(session), Sorvex_Ok);
        // Left initialised every other round: the unload must clean up alone.
        if (index % 2 == 0) {
            ASSERT_EQ(s.FiniLib(), Sorvex_Ok);
        }
        ASSERT_TRUE(FreeLibrary(module));
        ASSERT_EQ(GetModuleHandleW(L"sorvex.dll"), nullptr) << "still loaded after round " << index;
    };
    for (int i = 0; i < 16; ++i) ASSERT_NO_FATAL_FAILURE(round(i));
    const std::size_t before = HeapInUse();
    for (int i = 16; i < 1016; ++i) ASSERT_NO_FATAL_FAILURE(round(i));
    const std::size_t after = HeapInUse();
    EXPECT_LT(after, before + 32 * 1000) << "heap in use grew from " << before << " to " << after << " bytes";
}

// The process ends with the DLL loaded, set up and holding a Session:
// the entry point must leave OpenSSL alone then (no fault at exit).
TEST(DllLifetimeTest, ProcessEndsWithTheDllInUse) {
    HMODULE module = nullptr;
    Api s;
    Keys keys;
    ASSERT_NO_FATAL_FAILURE(LoadAndPrepare(module, s, keys));
    ASSERT_EQ(DeriveGoodAndBad(s, keys), Sorvex_Ok);
    Sorvex_Session session = s.CreateSession();
    ASSERT_NE(session, nullptr);
    // No DestroySession, FiniLib or FreeLibrary: the process exit runs the
    // DLL's detach with the library still set up; ctest sees the exit code.
}

} // namespace
