// SPDX-License-Identifier: Apache-2.0
// The Session handle the host sees is the address of the internal record.
#pragma once

#include "session/session.h"
#include "sorvex.h"

namespace sorvex_impl {

inline Session* FromHandle(Sorvex_Session handle) noexcept { return reinterpret_cast<Session*>(handle); }
inline Sorvex_Session ToHandle(Session* session) noexcept { return reinterpret_cast<Sorvex_Session>(session); }

} // namespace sorvex_impl
