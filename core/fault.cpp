// SPDX-License-Identifier: Apache-2.0
// The fault points of the test library (built only with
// SORVEX_FAULT_INJECTION): per point, a call count and an armed call.
#include "fault.h"

#include "fault_control.h"

#include <array>
#include <atomic>

namespace sorvex_impl {
namespace {

struct PointState {
    std::atomic<std::uint32_t> Calls{0};
    std::atomic<std::uint32_t> Nth{0};  // 0: not armed
    std::atomic<std::uint8_t> Kind{0};
    std::atomic<std::uint32_t> Injected{0};
};

std::array<PointState, static_cast<std::size_t>(FaultPoint::Count)> g_points;

// Null for a number outside the table, which SorvexFault_Arm ignores and the two count queries
// answer with 0.
PointState* StateOf(std::uint32_t point) noexcept {
    return point < g_points.size() ? &g_points[point] : nullptr;
}

} // namespace

FaultKind TakeFault(FaultPoint point) noexcept {
    PointState& s = g_points[static_cast<std::size_t>(point)];
    // fetch_add returns the count before this call, so adding 1 numbers the first call 1.
    const std::uint32_t call = s.Calls.fetch_add(1) + 1;
    // Only the exact number matches: with Nth at 3, calls 1 and 2 pass, 3 fails and 4 passes
    // again.
    if (s.Nth.load() == 0 || call != s.Nth.load()) return FaultKind::None;
    s.Injected.fetch_add(1);
    return static_cast<FaultKind>(s.Kind.load());
}

} // namespace sorvex_impl

extern "C" {

SORVEX_FAULT_API void SorvexFault_Arm(uint32_t point, uint32_t nth, uint32_t kind) {
    if (auto* s = sorvex_impl::StateOf(point)) {
        // Nth goes last, so the new number takes effect only after the count restarts and the kind
        // is in place. Injected is kept, since it adds up over armings until a clear.
        s->Calls.store(0);
        s->Kind.store(static_cast<std::uint8_t>(kind));
        s->Nth.store(nth);
    }
}

SORVEX_FAULT_API void SorvexFault_Clear(void) {
    for (auto& s : sorvex_impl::g_points) {
        s.Nth.store(0);
        s.Calls.store(0);
        s.Injected.store(0);
    }
}

SORVEX_FAULT_API uint32_t SorvexFault_Calls(uint32_t point) {
    const auto* s = sorvex_impl::StateOf(point);
    return s != nullptr ? s->Calls.load() : 0;
}

SORVEX_FAULT_API uint32_t SorvexFault_Injected(uint32_t point) {
    const auto* s = sorvex_impl::StateOf(point);
    return s != nullptr ? s->Injected.load() : 0;
}

} // extern "C"
