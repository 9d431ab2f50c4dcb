// SPDX-License-Identifier: Apache-2.0
// The entry point for received packages on a Session that chose a profile
// or began a hardened handshake; every other Session takes the base
// dispatcher unchanged. Header fields are recorded only for a package that
// is accepted, so a refused one changes nothing.
#pragma once

#include "core/context.h"
#include "core/result.h"
#include "request_reception.h"
#include "session/session.h"

#include <cstdint>

namespace sorvex_impl {

[[nodiscard]] Result DecodePackageWithProfile(LibraryContext& ctx, Session* session, const std::uint8_t* package,
                                              std::uint32_t packageLength, std::uint8_t* out,
                                              std::uint32_t* outLength) noexcept;

// The reception into the caller's buffers cannot run the hardened
// handshake (its keys stay outside the Session): require refuses with 31,
// a hardened Session with 29, offer runs the base reception.
[[nodiscard]] Result SrvDecodeRequestWithProfile(LibraryContext& ctx, Session* session, const std::uint8_t* package,
                                                 std::uint32_t bodyLength, const ReceptionOutput& output) noexcept;

} // namespace sorvex_impl
