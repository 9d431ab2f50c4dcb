// SPDX-License-Identifier: Apache-2.0
#include "other_backend.h"

#include <dlfcn.h>

#include <cstdlib>
#include <stdexcept>
#include <string>

namespace bench {
namespace {

// Loads a second build of the library with dlopen and hands out its entry points as typed function
// pointers. MbedTlsBuild reads the path once and calls Load, which looks up each export through
// Resolve and throws on the first one missing. Each pointer takes its type from the declaration in
// sorvex.h, so the loaded build must match that header.
template <typename F>
F Resolve(void* handle, const char* name) {
    void* symbol = dlsym(handle, name);
    if (symbol == nullptr) throw std::runtime_error(std::string("mbed TLS build: no ") + name);
    return reinterpret_cast<F>(symbol);
}

OtherBackend Load(const char* path) {
    // Its own symbols first: both builds export the same names.
    void* handle = dlopen(path, RTLD_NOW | RTLD_LOCAL | RTLD_DEEPBIND);
    if (handle == nullptr) throw std::runtime_error(std::string("cannot load the mbed TLS build: ") + dlerror());
    OtherBackend b{};
    b.InitLib = Resolve<decltype(b.InitLib)>(handle, "Sorvex_InitLib");
    b.CreateSession = Resolve<decltype(b.CreateSession)>(handle, "Sorvex_CreateSession");
    b.DestroySession = Resolve<decltype(b.DestroySession)>(handle, "Sorvex_DestroySession");
    b.SetSessionEncKey = Resolve<decltype(b.SetSessionEncKey)>(handle, "Sorvex_SetSessionEncKey");
    b.SetKeyPairForSession = Resolve<decltype(b.SetKeyPairForSession)>(handle, "Sorvex_SetKeyPairForSession");
    b.Seal = Resolve<decltype(b.Seal)>(handle, "Sorvex_EncECDHDataPackage");
    b.Open = Resolve<decltype(b.Open)>(handle, "Sorvex_DecECDHPackage");
    if (b.InitLib(0) != Sorvex_Ok) throw std::runtime_error("mbed TLS build: InitLib failed");
    return b; // loaded for the rest of the run
}

} // namespace

const OtherBackend* MbedTlsBuild() {
    static const char* path = std::getenv("SORVEX_BENCH_MBEDTLS_LIBRARY");
    if (path == nullptr || *path == '\0') return nullptr;
    // Initialised by the first call that gets here; if Load throws, the next call tries again. The
    // returned pointer stays valid until the program ends.
    static const OtherBackend backend = Load(path);
    return &backend;
}

} // namespace bench
