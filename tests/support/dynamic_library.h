// SPDX-License-Identifier: Apache-2.0
// Loading and unloading a shared library at run time, the way a host that
// does not link the library uses it: LoadLibrary/GetProcAddress/FreeLibrary
// on Windows, dlopen/dlsym/dlclose elsewhere. The platform difference stays
// in dynamic_library.cpp.
#pragma once

#include <string>

namespace sorvex_impl::test {

class DynamicLibrary {
public:
    // The generic function pointer type the resolved symbols come back as;
    // cast it to the real signature.
    using Function = void (*)();

    // Loads the library named by path (a file name is searched the
    // platform's way, e.g. beside the program on Windows). Check Loaded().
    explicit DynamicLibrary(std::string path);
    ~DynamicLibrary(); // unloads if still loaded
    DynamicLibrary(const DynamicLibrary&) = delete;
    DynamicLibrary& operator=(const DynamicLibrary&) = delete;

    [[nodiscard]] bool Loaded() const noexcept { return handle_ != nullptr; }
    // The loader's message for the last failure.
    [[nodiscard]] const std::string& Error() const noexcept { return error_; }

    // The exported function of that name, or null (with Error() set).
    [[nodiscard]] Function Resolve(const char* name);
    template <typename F>
    [[nodiscard]] F Resolve(const char* name) {
        return reinterpret_cast<F>(Resolve(name));
    }

    // Drops this handle; true when the loader accepted it. Whether the code
    // really left the process tells IsInProcess().
    [[nodiscard]] bool Unload();

    // True while the library loaded from path is mapped in this process, by
    // whichever handle; never loads it.
    [[nodiscard]] static bool IsInProcess(const std::string& path);

private:
    std::string path_;
    void* handle_ = nullptr;
    std::string error_;
};

} // namespace sorvex_impl::test
