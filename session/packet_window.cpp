// SPDX-License-Identifier: Apache-2.0
#include "packet_window.h"

#include "core/fault.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace sorvex_impl {
namespace {

constexpr std::uint32_t kWordBits = 64;

bool TestBit(const PacketWindow& w, std::uint32_t sequence) noexcept {
    const std::uint32_t index = sequence & (w.RingWords * kWordBits - 1);
    return (w.Ring[index / kWordBits] >> (index % kWordBits)) & 1u;
}

void SetBit(PacketWindow& w, std::uint32_t sequence) noexcept {
    const std::uint32_t index = sequence & (w.RingWords * kWordBits - 1);
    w.Ring[index / kWordBits] |= std::uint64_t{1} << (index % kWordBits);
}

} // namespace

bool WindowAllocate(PacketWindow& window, std::uint32_t sizeBits) noexcept {
    sizeBits = std::max<std::uint32_t>(sizeBits, 1);
    // One spare word keeps the bits of the newest word apart from those of
    // the oldest word still inside the window.
    std::uint32_t words = 1;
    while (words * kWordBits < sizeBits + kWordBits) words *= 2;
    if (AllocationRefused()) return false;
    auto* ring = new (std::nothrow) std::uint64_t[words]();
    if (ring == nullptr) return false;
    window.Ring = ring;
    window.RingWords = words;
    window.SizeBits = sizeBits;
    window.Highest = 0;
    window.Empty = true;
    return true;
}

void WindowRelease(PacketWindow& window) noexcept {
    delete[] window.Ring;
    window = PacketWindow{};
}

void WindowReset(PacketWindow& window) noexcept {
    if (window.Ring != nullptr) std::memset(window.Ring, 0, window.RingWords * sizeof(std::uint64_t));
    window.Highest = 0;
    window.Empty = true;
}

bool WindowAllows(const PacketWindow& window, std::uint32_t sequence) noexcept {
    if (window.Empty || sequence > window.Highest) return true;
    if (window.Highest - sequence >= window.SizeBits) return false; // older than the window
    return !TestBit(window, sequence);
}

void WindowAccept(PacketWindow& window, std::uint32_t sequence) noexcept {
    if (window.Empty) {
        // The ring is all zeros already: WindowAllocate and WindowReset clear it.
        window.Empty = false;
        window.Highest = sequence;
    } else if (sequence > window.Highest) {
        // Clear the words that the advance brings into use, word by word.
        const std::uint32_t oldWord = window.Highest / kWordBits;
        const std::uint32_t newWord = sequence / kWordBits;
        const std::uint32_t steps = std::min(newWord - oldWord, window.RingWords);
        for (std::uint32_t i = 1; i <= steps; ++i)
            window.Ring[(oldWord + i) & (window.RingWords - 1)] = 0;
        window.Highest = sequence;
    }
    SetBit(window, sequence);
}

} // namespace sorvex_impl
