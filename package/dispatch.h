// SPDX-License-Identifier: Apache-2.0
// The one entry point for received packages: checks the start marker,
// records the header in the Session and hands the package on by type.
#pragma once

#include "core/bytes.h"
#include "core/context.h"
#include "core/result.h"
#include "session/session.h"

#include <cstdint>

namespace sorvex_impl {

[[nodiscard]] Result DecodePackage(LibraryContext& ctx, Session* session, const std::uint8_t* package,
                                   std::uint32_t packageLength, std::uint8_t* out,
                                   std::uint32_t* outLength) noexcept;

// A request (the whole package, its body bodyLength bytes) received by the
// Session's role into the Session's own keys; for no role, nothing to do.
[[nodiscard]] Result DecodeRequestIntoSession(LibraryContext& ctx, Session& session, Bytes package,
                                              std::uint32_t bodyLength, std::uint8_t* out,
                                              std::uint32_t* outLength) noexcept;

} // namespace sorvex_impl
