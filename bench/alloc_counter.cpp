// SPDX-License-Identifier: Apache-2.0
#include "alloc_counter.h"

#include <cstdlib>

// glibc's own allocator under the names it keeps for interposers.
extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* ptr, std::size_t size);
void __libc_free(void* ptr);
}

namespace {

// Trivially initialised, so reading it never allocates (the program's own
// thread-local storage needs no lazy set-up).
thread_local bench::AllocCount t_count;

void Note(std::size_t size) noexcept {
    ++t_count.Allocations;
    t_count.Bytes += size;
}

} // namespace

namespace bench {

AllocCount ThreadAllocations() noexcept { return t_count; }

} // namespace bench

extern "C" {

void* malloc(std::size_t size) {
    void* p = __libc_malloc(size);
    if (p != nullptr) Note(size);
    return p;
}

void* calloc(std::size_t count, std::size_t size) {
    void* p = __libc_calloc(count, size);
    if (p != nullptr) Note(count * size);
    return p;
}

void* realloc(void* ptr, std::size_t size) {
    void* p = __libc_realloc(ptr, size);
    if (p != nullptr && p != ptr) Note(size);
    return p;
}

void free(void* ptr) {
    if (ptr != nullptr) ++t_count.Frees;
    __libc_free(ptr);
}

} // extern "C"
