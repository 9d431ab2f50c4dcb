// SPDX-License-Identifier: Apache-2.0
// Data packages of a Session that runs hardened: the 17-byte sealed
// extension holds the Poly1305 tag of ChaCha20-Poly1305 under the sending
// direction's key; the base tag follows the body as in every package.
#pragma once

#include "core/bytes.h"
#include "core/result.h"
#include "session/session.h"

#include <cstdint>

namespace sorvex_impl {

// The export's entry: the base path unless the Session runs hardened or
// requires it. Argument and length checks come first, as in base.
[[nodiscard]] Result EncodeDataWithProfile(Session* session, const std::uint8_t* data, std::uint32_t dataLength,
                                           std::uint8_t* package, std::uint32_t* packageLength) noexcept;

// Seals data into package (dataLength + 60 bytes) on a hardened Session
// whose arguments were checked.
[[nodiscard]] Result EncodeSealedDataPackage(Session& session, const std::uint8_t* data, std::uint32_t dataLength,
                                             std::uint8_t* package, std::uint32_t* packageLength) noexcept;

// Opens a data package whose whole length the caller has checked: the
// sealed extension (31 without it), the Poly1305 tag, the replay window,
// and only then the body into out. The base tag is left to base readers.
[[nodiscard]] Result DecodeSealedDataPackage(Session& session, Bytes package, std::uint8_t* out,
                                             std::uint32_t* outLength) noexcept;

} // namespace sorvex_impl
