// SPDX-License-Identifier: Apache-2.0
// Counts heap allocations of the calling thread. The bench program replaces
// malloc and its relatives, so allocations made by the library (operator new
// ends in malloc) and by mbed TLS (calloc) are both seen.
#pragma once

#include <cstddef>
#include <cstdint>

namespace bench {

struct AllocCount {
    std::uint64_t Allocations = 0; // malloc, calloc, and realloc that moved or grew
    std::uint64_t Bytes = 0;       // bytes requested by them
    std::uint64_t Frees = 0;
};

// What this thread has allocated since the program started.
[[nodiscard]] AllocCount ThreadAllocations() noexcept;

[[nodiscard]] inline AllocCount operator-(const AllocCount& a, const AllocCount& b) noexcept {
    return {a.Allocations - b.Allocations, a.Bytes - b.Bytes, a.Frees - b.Frees};
}

} // namespace bench

namespace bench {

[[nodiscard]] inline AllocCount operator+(const AllocCount& a, const AllocCount& b) noexcept {
    return {a.Allocations + b.Allocations, a.Bytes + b.Bytes, a.Frees + b.Frees};
}

} // namespace bench
