// SPDX-License-Identifier: Apache-2.0
// A host that loads the library, installs keys, derives with them and then
// ends: by returning from main (mode "exit") or by unloading the library
// first (mode "unload"). The library must have freed every object it made
// with the crypto library before that library's own clean-up runs at
// process exit, and at the latest when it is unloaded.
//
// OpenSSL's allocator hook counts the blocks made while the library is used
// (after a warm-up that fills OpenSSL's own caches): what is still live
// when OpenSSL starts its clean-up (a handler of OPENSSL_atexit, registered
// last, so run first by that clean-up) belongs to the library. Exit code 0
// when nothing is left, 3 when something is, 2 for a host that could not
// run.
#include "sorvex.h"
#include "support/dynamic_library.h"

#include <openssl/crypto.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <unistd.h>
#include <unordered_set>

#ifndef SORVEX_LIBRARY_PATH
#error "SORVEX_LIBRARY_PATH names the library to load (set by tests/dynamic/CMakeLists.txt)"
#endif

namespace {

std::mutex g_lock;
bool g_tracking = false;
// Never freed: both are still in use while the process ends.
std::unordered_set<void*>* g_tracked = nullptr;
sorvex_impl::test::DynamicLibrary* g_library = nullptr;

void* Allocate(std::size_t size, const char*, int) {
    void* block = std::malloc(size);
    std::lock_guard<std::mutex> lock(g_lock);
    if (g_tracking && block != nullptr) g_tracked->insert(block);
    return block;
}

void* Reallocate(void* block, std::size_t size, const char*, int) {
    std::lock_guard<std::mutex> lock(g_lock);
    const bool tracked = block != nullptr && g_tracked->erase(block) != 0;
    void* moved = std::realloc(block, size);
    if ((tracked || g_tracking) && moved != nullptr) g_tracked->insert(moved);
    else if (tracked && moved == nullptr && size != 0) g_tracked->insert(block);
    return moved;
}

void Free(void* block, const char*, int) {
    {
        std::lock_guard<std::mutex> lock(g_lock);
        if (block != nullptr) g_tracked->erase(block);
    }
    std::free(block);
}

std::size_t LiveTracked() {
    std::lock_guard<std::mutex> lock(g_lock);
    return g_tracked->size();
}

void Fail(int code, const char* what) {
    std::fprintf(stderr, "exit_order_host: %s\n", what);
    std::fflush(stderr);
    ::_exit(code);
}

void CheckNothingLeft(const char* when) {
    const std::size_t live = LiveTracked();
    if (live == 0) return;
    std::fprintf(stderr, "exit_order_host: %zu blocks the library made were still live %s\n", live, when);
    std::fflush(stderr);
    ::_exit(3);
}

void AtCryptoCleanup() { CheckNothingLeft("when OpenSSL began its clean-up"); }

struct KeyPair {
    std::array<std::uint8_t, 128> Public{};
    std::array<std::uint8_t, 128> Private{};
    std::uint32_t PublicLength = 0;
    std::uint32_t PrivateLength = 0;
};

struct Api {
    decltype(&Sorvex_InitLib) InitLib;
    decltype(&Sorvex_FiniLib) FiniLib;
    decltype(&Sorvex_GeneratePublicAndPrivateKey) Generate;
    decltype(&Sorvex_SetPBKeyAndPRKey) SetOwn;
    decltype(&Sorvex_SrvSetPBKeyAndPRKey) SetServer;
    decltype(&Sorvex_GenerateMasterKey) Derive;
    decltype(&Sorvex_SrvGenerateMasterKey) SrvDerive;
};

// Every kind of object the library keeps: the generator, the own key, a
// server key, a derive context in each key's pool.
void UseKeys(const Api& api, std::uint32_t keyId, const KeyPair& own, const KeyPair& peer) {
    if (api.InitLib(4) != Sorvex_Ok) Fail(2, "Sorvex_InitLib failed");
    if (api.SetOwn(own.Public.data(), own.PublicLength, own.Private.data(), own.PrivateLength) != Sorvex_Ok)
        Fail(2, "Sorvex_SetPBKeyAndPRKey failed");
    api.SetServer(keyId, own.Public.data(), own.PublicLength, own.Private.data(), own.PrivateLength);
    std::array<std::uint8_t, SORVEX_KEY_SIZE> master{};
    if (api.Derive(peer.Public.data(), master.data()) != Sorvex_Ok ||
        api.SrvDerive(keyId, peer.Public.data(), master.data()) != Sorvex_Ok)
        Fail(2, "a derivation failed");
}

} // namespace

int main(int argc, char** argv) {
    const std::string mode = argc == 2 ? argv[1] : "";
    if (mode != "exit" && mode != "unload") Fail(2, "usage: exit_order_host exit|unload");
    g_tracked = new std::unordered_set<void*>;
    if (CRYPTO_set_mem_functions(Allocate, Reallocate, Free) != 1) Fail(2, "OpenSSL allocated before main");

    g_library = new sorvex_impl::test::DynamicLibrary(SORVEX_LIBRARY_PATH);
    sorvex_impl::test::DynamicLibrary* library = g_library;
    if (!library->Loaded()) Fail(2, library->Error().c_str());
    Api api{};
    api.InitLib = library->Resolve<decltype(api.InitLib)>("Sorvex_InitLib");
    api.FiniLib = library->Resolve<decltype(api.FiniLib)>("Sorvex_FiniLib");
    api.Generate = library->Resolve<decltype(api.Generate)>("Sorvex_GeneratePublicAndPrivateKey");
    api.SetOwn = library->Resolve<decltype(api.SetOwn)>("Sorvex_SetPBKeyAndPRKey");
    api.SetServer = library->Resolve<decltype(api.SetServer)>("Sorvex_SrvSetPBKeyAndPRKey");
    api.Derive = library->Resolve<decltype(api.Derive)>("Sorvex_GenerateMasterKey");
    api.SrvDerive = library->Resolve<decltype(api.SrvDerive)>("Sorvex_SrvGenerateMasterKey");
    if (!api.InitLib || !api.FiniLib || !api.Generate || !api.SetOwn || !api.SetServer || !api.Derive ||
        !api.SrvDerive)
        Fail(2, "an export is missing");

    // Warm-up: OpenSSL's caches and this thread's error state are made now.
    if (api.InitLib(4) != Sorvex_Ok) Fail(2, "Sorvex_InitLib failed");
    KeyPair a, b;
    for (KeyPair* pair : {&a, &b})
        if (api.Generate(pair->Public.data(), &pair->PublicLength, pair->Private.data(), &pair->PrivateLength) !=
            Sorvex_Ok)
            Fail(2, "key generation failed");
    UseKeys(api, 1, a, b);
    if (api.FiniLib() != Sorvex_Ok) Fail(2, "Sorvex_FiniLib failed");

    {
        std::lock_guard<std::mutex> lock(g_lock);
        g_tracking = true;
    }
    UseKeys(api, 2, b, a);
    {
        std::lock_guard<std::mutex> lock(g_lock);
        g_tracking = false;
    }
    if (LiveTracked() == 0) Fail(2, "the library made no OpenSSL object: nothing to check");

    if (mode == "unload") {
        if (!library->Unload()) Fail(2, library->Error().c_str());
        CheckNothingLeft("after the library was unloaded");
    }
    if (OPENSSL_atexit(AtCryptoCleanup) != 1) Fail(2, "OPENSSL_atexit failed");
    return 0; // the library (in mode exit) and OpenSSL end in the exit handlers
}
