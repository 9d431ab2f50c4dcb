// SPDX-License-Identifier: Apache-2.0
// The fault tests drive the test library sorvex_faults through its exports
// and make chosen dependency calls fail (core/fault.h, core/fault_control.h).
#pragma once

#include "core/fault.h"
#include "core/fault_control.h"

#include <cstdint>
#include <initializer_list>
#include <ostream>
#include <vector>

namespace sorvex_impl::test {

// The nth call at point fails as kind.
struct Fault {
    FaultPoint Point;
    std::uint32_t Nth = 1;
    FaultKind Kind = FaultKind::Error;
};

inline void Arm(const std::vector<Fault>& faults) {
    SorvexFault_Clear();
    for (const Fault& f : faults)
        SorvexFault_Arm(static_cast<std::uint32_t>(f.Point), f.Nth, static_cast<std::uint32_t>(f.Kind));
}

inline void Disarm() { SorvexFault_Clear(); }

// Faults injected at every point since the last Arm.
inline std::uint32_t InjectedCount() {
    std::uint32_t n = 0;
    for (std::uint32_t p = 0; p < static_cast<std::uint32_t>(FaultPoint::Count); ++p) n += SorvexFault_Injected(p);
    return n;
}

// A table row: the faults to arm, the code the export must give.
struct FaultCase {
    const char* Name;
    std::vector<Fault> Faults;
    std::uint32_t Want;
};

inline void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.Name; }

} // namespace sorvex_impl::test
