// SPDX-License-Identifier: Apache-2.0
/* The controls of the fault points (core/fault.h), exported only by the
 * test library sorvex_faults. Single-threaded use by a test: arm, call the
 * exports, read the counts, clear. */
#ifndef SORVEX_FAULT_CONTROL_H
#define SORVEX_FAULT_CONTROL_H

#include <stdint.h>

#if defined(__GNUC__)
#  define SORVEX_FAULT_API __attribute__((visibility("default")))
#else
#  define SORVEX_FAULT_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Makes the nth call (1 = the next) at point fail with kind (the values of
 * sorvex_impl::FaultPoint and sorvex_impl::FaultKind). Arming a point again replaces
 * its earlier arming; the calls are counted from this arming. */
SORVEX_FAULT_API void SorvexFault_Arm(uint32_t point, uint32_t nth, uint32_t kind);

/* Disarms every point and sets every count to 0. */
SORVEX_FAULT_API void SorvexFault_Clear(void);

/* Calls seen at point since the last arming of it or the last clear. */
SORVEX_FAULT_API uint32_t SorvexFault_Calls(uint32_t point);

/* Faults injected at point since the last clear. */
SORVEX_FAULT_API uint32_t SorvexFault_Injected(uint32_t point);

#ifdef __cplusplus
}
#endif

#endif
