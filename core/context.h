// SPDX-License-Identifier: Apache-2.0
// The process-wide LibraryContext: the library's settings and its
// initialisation mark. The keys the library keeps live in keys/ (the
// KeyStore), beside it.
#pragma once

#include <atomic>
#include <cstdint>

namespace sorvex_impl {

inline constexpr std::uint32_t kRoleClient = 0;
inline constexpr std::uint32_t kRoleServer = 1;

struct LibraryContext {
    // Set by the first Sorvex_InitLib.
    std::atomic<std::uint16_t> MasterKeyCacheCapacity{0};
    std::atomic<std::uint32_t> UserType{kRoleClient};
    std::atomic<std::uint32_t> PacketWindowSize{2};
    // Changed only by InitLib and FiniLib, with the generator lock held.
    std::atomic<std::uint8_t> InitDone{0};
};

// The single instance, created on first use (safe when several threads make
// their first call at once). It holds no resource: nothing is freed at the
// end.
[[nodiscard]] LibraryContext& Context() noexcept;

} // namespace sorvex_impl
