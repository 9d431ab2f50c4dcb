// SPDX-License-Identifier: Apache-2.0
#include "support/dynamic_library.h"

#include <utility>

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace sorvex_impl::test {
namespace {

#if defined(_WIN32)
std::string LastError(const char* what) {
    return std::string(what) + " failed, error " + std::to_string(GetLastError());
}
#else
std::string LastError(const char* what) {
    const char* message = dlerror();
    return std::string(what) + " failed: " + (message != nullptr ? message : "no message");
}
#endif

} // namespace

DynamicLibrary::DynamicLibrary(std::string path) : path_(std::move(path)) {
#if defined(_WIN32)
    handle_ = reinterpret_cast<void*>(LoadLibraryA(path_.c_str()));
    if (handle_ == nullptr) error_ = LastError("LoadLibrary");
#else
    // RTLD_LOCAL: nothing the library brings becomes visible to later loads,
    // so nothing else can come to depend on it and keep it mapped.
    handle_ = dlopen(path_.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) error_ = LastError("dlopen");
#endif
}

DynamicLibrary::~DynamicLibrary() {
    if (handle_ != nullptr) (void)Unload();
}

DynamicLibrary::Function DynamicLibrary::Resolve(const char* name) {
    if (handle_ == nullptr) {
        error_ = "not loaded";
        return nullptr;
    }
#if defined(_WIN32)
    // FARPROC to the generic function type: both are function pointers.
    auto function = reinterpret_cast<Function>(GetProcAddress(static_cast<HMODULE>(handle_), name));
    if (function == nullptr) error_ = LastError("GetProcAddress");
#else
    dlerror();
    auto function = reinterpret_cast<Function>(dlsym(handle_, name));
    if (function == nullptr) error_ = LastError("dlsym");
#endif
    return function;
}

bool DynamicLibrary::Unload() {
    if (handle_ == nullptr) return false;
    void* handle = std::exchange(handle_, nullptr);
#if defined(_WIN32)
    if (FreeLibrary(static_cast<HMODULE>(handle)) == 0) {
        error_ = LastError("FreeLibrary");
        return false;
    }
#else
    if (dlclose(handle) != 0) {
        error_ = LastError("dlclose");
        return false;
    }
#endif
    return true;
}

bool DynamicLibrary::IsInProcess(const std::string& path) {
#if defined(_WIN32)
    // Takes no reference.
    return GetModuleHandleA(path.c_str()) != nullptr;
#else
    // RTLD_NOLOAD hands out a new reference only to a library already
    // mapped; give it back at once.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle == nullptr) return false;
    dlclose(handle);
    return true;
#endif
}

} // namespace sorvex_impl::test
