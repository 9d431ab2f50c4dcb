// SPDX-License-Identifier: Apache-2.0
// CRC-32 (reflected polynomial 0xEDB88320, the CRC of IEEE 802.3), as the
// package tag needs it.
#pragma once

#include "core/bytes.h"

#include <cstdint>

namespace sorvex_impl {

// The value the package tag uses, on the widest path the CPU and the
// operating system allow (chosen once, at the first call).
[[nodiscard]] std::uint32_t Crc32(Bytes data) noexcept;

// The ways of computing it, narrowest first. Every path gives the same
// value; the folding ones take over from 64 bytes (128-bit lanes), 128
// bytes (256-bit lanes) or 256 bytes (512-bit lanes) on, and pass what is
// too short for them to the next narrower path.
enum class Crc32Path : std::uint8_t {
    Sliced,     // slicing by eight bytes: any CPU
    Clmul128,   // PCLMULQDQ and SSE4.1, four 128-bit accumulators
    Vpclmul256, // VPCLMULQDQ with AVX2, four 256-bit accumulators
    Vpclmul512, // VPCLMULQDQ with AVX-512F, four 512-bit accumulators
};

// Whether this CPU has the instructions of the path and the operating
// system saves the registers it uses across context switches.
[[nodiscard]] bool Crc32PathAvailable(Crc32Path path) noexcept;

// The widest available path: the one Crc32 takes.
[[nodiscard]] Crc32Path Crc32WidestPath() noexcept;

// The CRC on a given path, or on the widest available one below it when
// the CPU lacks it or the data is too short for it, so that every path can
// be tested on every CPU that has it.
[[nodiscard]] std::uint32_t Crc32On(Crc32Path path, Bytes data) noexcept;

// Slicing by eight alone: what Crc32 gives on a CPU without carry-less
// multiplication.
[[nodiscard]] inline std::uint32_t Crc32Sliced(Bytes data) noexcept { return Crc32On(Crc32Path::Sliced, data); }

// The plain byte-at-a-time table form, kept as the reference that the fast
// forms are tested against.
[[nodiscard]] std::uint32_t Crc32Reference(Bytes data) noexcept;

} // namespace sorvex_impl
