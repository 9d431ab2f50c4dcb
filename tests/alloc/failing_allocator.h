// SPDX-License-Identifier: Apache-2.0
// An allocator for the allocation-failure sweep: the test program replaces
// malloc, calloc, realloc and free (and operator new and delete, which go
// through them), so every allocation in the process passes here, the
// library's and its dependency's alike, whatever the crypto backend. The
// real allocator is the next one in the lookup order (the C library's, or
// a sanitizer's), so sanitizers still see every block.
#pragma once

#include <cstdint>

namespace sorvex_impl::test {

// From now on, count the allocations made by this thread; the failAt-th
// (1 = the next) returns null, as when memory has run out. 0: none fails.
void StartCountingAllocations(std::uint64_t failAt) noexcept;

struct AllocationCount {
    std::uint64_t Allocations = 0; // attempted while counting, the failed one included
    bool Failed = false;           // the failAt-th allocation was reached and refused
};
AllocationCount StopCountingAllocations() noexcept;

// Blocks allocated and not yet freed, in the whole process.
[[nodiscard]] std::int64_t LiveBlocks() noexcept;

} // namespace sorvex_impl::test
