// SPDX-License-Identifier: Apache-2.0
// The wall clock of the hardened profile's first messages: offers carry it
// as their timestamp, and a new freshness table takes its floor from it.
// A test can fix it (SetFixedClockNs), so that packages built from it are
// the same on every run.
#pragma once

#include <cstdint>

namespace sorvex_impl {

// Nanoseconds since 1970-01-01 UTC: the fixed value when a test set one,
// the system clock otherwise.
[[nodiscard]] std::uint64_t ClockNs() noexcept;

// Test seam: ClockNs returns ns from now on (0: the system clock again).
void SetFixedClockNs(std::uint64_t ns) noexcept;

// The timestamp of a new offer: ClockNs(), but always greater than every
// timestamp this process handed out before, so that a server never sees
// two offers of one process with the same or a falling timestamp.
[[nodiscard]] std::uint64_t NextOfferTimestampNs() noexcept;

} // namespace sorvex_impl
