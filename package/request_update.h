// SPDX-License-Identifier: Apache-2.0
// The answer to a received request: a body-less request that carries the
// Session's session key under the master key for a given peer public key.
#pragma once

#include "core/context.h"
#include "core/result.h"
#include "session/session.h"

#include <cstdint>

namespace sorvex_impl {

// carriedKey, when given, is carried (and becomes the Session's session
// key) instead of the Session's own: the hardened profile's sentinel key.
[[nodiscard]] Result UpdateRequestPackage(LibraryContext& ctx, Session* session, std::uint8_t keyId,
                                          const std::uint8_t* peerPublicKey, std::uint8_t* out,
                                          std::uint32_t* outLength,
                                          const std::uint8_t* carriedKey = nullptr) noexcept;

} // namespace sorvex_impl
