// SPDX-License-Identifier: Apache-2.0
#include "clock.h"

#include <atomic>
#include <chrono>

namespace sorvex_impl {
namespace {

std::atomic<std::uint64_t> fixedClock{0};
std::atomic<std::uint64_t> lastOffer{0};

} // namespace

std::uint64_t ClockNs() noexcept {
    if (const std::uint64_t fixed = fixedClock.load(); fixed != 0) return fixed;
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now).count();
    // A system time before 1970 gives 0 instead of wrapping to a huge unsigned value.
    return ns > 0 ? static_cast<std::uint64_t>(ns) : 0;
}

void SetFixedClockNs(std::uint64_t ns) noexcept { fixedClock.store(ns); }

std::uint64_t NextOfferTimestampNs() noexcept {
    const std::uint64_t now = ClockNs();
    std::uint64_t last = lastOffer.load();
    std::uint64_t next = 0;
    // A failed exchange reloads last with the current value, so next is computed afresh each
    // round. With last at 100, a clock reading of 90 gives 101 and one of 150 gives 150.
    do {
        next = now > last ? now : last + 1;
    } while (!lastOffer.compare_exchange_weak(last, next));
    return next;
}

} // namespace sorvex_impl
