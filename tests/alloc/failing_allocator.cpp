// SPDX-License-Identifier: Apache-2.0
#include "alloc/failing_allocator.h"

#include <dlfcn.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <new>

namespace {

using MallocFn = void* (*)(std::size_t);
using CallocFn = void* (*)(std::size_t, std::size_t);
using ReallocFn = void* (*)(void*, std::size_t);
using FreeFn = void (*)(void*);
using AlignedAllocFn = void* (*)(std::size_t, std::size_t);
using PosixMemalignFn = int (*)(void**, std::size_t, std::size_t);

struct Real {
    MallocFn Malloc = nullptr;
    CallocFn Calloc = nullptr;
    ReallocFn Realloc = nullptr;
    FreeFn Free = nullptr;
    AlignedAllocFn AlignedAlloc = nullptr;
    PosixMemalignFn PosixMemalign = nullptr;
};

Real g_real;
std::atomic<bool> g_resolving{false};

// dlsym may allocate while the real functions are being looked up: those
// few blocks come from here and are never freed.
alignas(std::max_align_t) unsigned char g_bootstrap[16384];
std::size_t g_bootstrapUsed = 0;

void* Bootstrap(std::size_t size) noexcept {
    size = (size + alignof(std::max_align_t) - 1) & ~(alignof(std::max_align_t) - 1);
    if (g_bootstrapUsed + size > sizeof g_bootstrap) return nullptr;
    void* p = g_bootstrap + g_bootstrapUsed;
    g_bootstrapUsed += size;
    return p;
}

bool IsBootstrap(const void* p) noexcept {
    const auto* b = static_cast<const unsigned char*>(p);
    return b >= g_bootstrap && b < g_bootstrap + sizeof g_bootstrap;
}

template <typename F>
F Next(const char* name) noexcept {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

const Real& Resolve() noexcept {
    if (g_real.Free == nullptr) {
        g_resolving.store(true);
        g_real.Malloc = Next<MallocFn>("malloc");
        g_real.Calloc = Next<CallocFn>("calloc");
        g_real.Realloc = Next<ReallocFn>("realloc");
        g_real.AlignedAlloc = Next<AlignedAllocFn>("aligned_alloc");
        g_real.PosixMemalign = Next<PosixMemalignFn>("posix_memalign");
        g_real.Free = Next<FreeFn>("free");
        g_resolving.store(false);
    }
    return g_real;
}

// Trivially initialised, so reading them never allocates.
thread_local bool t_counting = false;
thread_local std::uint64_t t_count = 0;
thread_local std::uint64_t t_failAt = 0;
thread_local bool t_failed = false;
std::atomic<std::int64_t> g_live{0};

bool Refuse() noexcept {
    if (!t_counting) return false;
    if (++t_count != t_failAt) return false;
    t_failed = true;
    errno = ENOMEM;
    return true;
}

void* Counted(void* p) noexcept {
    if (p != nullptr) g_live.fetch_add(1, std::memory_order_relaxed);
    return p;
}

} // namespace

namespace sorvex_impl::test {

void StartCountingAllocations(std::uint64_t failAt) noexcept {
    t_count = 0;
    t_failAt = failAt;
    t_failed = false;
    t_counting = true;
}

AllocationCount StopCountingAllocations() noexcept {
    t_counting = false;
    return AllocationCount{t_count, t_failed};
}

std::int64_t LiveBlocks() noexcept { return g_live.load(); }

} // namespace sorvex_impl::test

extern "C" {

void* malloc(std::size_t size) {
    if (g_resolving.load()) return Bootstrap(size);
    if (Refuse()) return nullptr;
    return Counted(Resolve().Malloc(size));
}

void* calloc(std::size_t count, std::size_t size) {
    if (g_resolving.load()) {
        void* p = count != 0 && size > sizeof g_bootstrap / count ? nullptr : Bootstrap(count * size);
        if (p != nullptr) std::memset(p, 0, count * size);
        return p;
    }
    if (Refuse()) return nullptr;
    return Counted(Resolve().Calloc(count, size));
}

void* realloc(void* ptr, std::size_t size) {
    if (ptr == nullptr) return malloc(size);
    if (size == 0) {
        free(ptr);
        return nullptr;
    }
    if (Refuse()) return nullptr;
    return Resolve().Realloc(ptr, size); // the block moves, the count stays
}

void free(void* ptr) {
    if (ptr == nullptr || IsBootstrap(ptr)) return;
    g_live.fetch_sub(1, std::memory_order_relaxed);
    Resolve().Free(ptr);
}

void* aligned_alloc(std::size_t alignment, std::size_t size) {
    if (Refuse()) return nullptr;
    return Counted(Resolve().AlignedAlloc(alignment, size));
}

int posix_memalign(void** out, std::size_t alignment, std::size_t size) {
    if (Refuse()) return ENOMEM;
    const int ret = Resolve().PosixMemalign(out, alignment, size);
    if (ret == 0) Counted(*out);
    return ret;
}

} // extern "C"

// operator new and delete through malloc and free, so that a sanitizer's
// own replacements do not bypass the count.
void* operator new(std::size_t size) {
    void* p = malloc(size != 0 ? size : 1);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return malloc(size != 0 ? size : 1); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return malloc(size != 0 ? size : 1); }
void operator delete(void* p) noexcept { free(p); }
void operator delete[](void* p) noexcept { free(p); }
void operator delete(void* p, std::size_t) noexcept { free(p); }
void operator delete[](void* p, std::size_t) noexcept { free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { free(p); }
