// SPDX-License-Identifier: Apache-2.0
// CRC-32 (reflected polynomial 0xEDB88320, the CRC of IEEE 802.3), as the
// package tag needs it.
#pragma once

#include "core/bytes.h"

#include <cstdint>

namespace sorvex_impl {

// The value the package tag uses: carry-less multiplication folding where
// the CPU has it (for 64 bytes and more), slicing by eight bytes otherwise
// and for the tail.
[[nodiscard]] std::uint32_t Crc32(Bytes data) noexcept;

// Slicing by eight alone: what Crc32 gives on a CPU without carry-less
// multiplication, kept callable so that it is tested on every CPU.
[[nodiscard]] std::uint32_t Crc32Sliced(Bytes data) noexcept;

// The plain byte-at-a-time table form, kept as the reference that the fast
// form is tested against.
[[nodiscard]] std::uint32_t Crc32Reference(Bytes data) noexcept;

} // namespace sorvex_impl
