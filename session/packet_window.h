// SPDX-License-Identifier: Apache-2.0
// A sliding anti-replay window over the sequence numbers of accepted data
// packages: one above the highest accepted moves the window, one inside it
// is accepted once, one seen already or older than the window is refused.
// The bits live in a ring whose size is a power of two, so moving the
// window clears whole words instead of shifting the bitmap.
#pragma once

#include <cstdint>

namespace sorvex_impl {

struct PacketWindow {
    std::uint64_t* Ring = nullptr;
    std::uint32_t RingWords = 0;
    std::uint32_t SizeBits = 0;   // how far below Highest a package may lie
    std::uint32_t Highest = 0;    // highest accepted sequence number
    bool Empty = true;            // nothing accepted yet (the ring is then all zeros)
};

// Allocates a window of sizeBits bits (at least 1); false when memory runs out.
[[nodiscard]] bool WindowAllocate(PacketWindow& window, std::uint32_t sizeBits) noexcept;
void WindowRelease(PacketWindow& window) noexcept;
// Forgets every accepted sequence number.
void WindowReset(PacketWindow& window) noexcept;
// Whether a package with this sequence number may be accepted.
[[nodiscard]] bool WindowAllows(const PacketWindow& window, std::uint32_t sequence) noexcept;
// Records an accepted sequence number (after WindowAllows said yes).
void WindowAccept(PacketWindow& window, std::uint32_t sequence) noexcept;

} // namespace sorvex_impl
