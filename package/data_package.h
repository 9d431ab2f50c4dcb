// SPDX-License-Identifier: Apache-2.0
// The DataPackage (type 2): up to 1200 bytes of application data under the
// Session's keys: header, ChaCha20 body, 32-byte tag.
#pragma once

#include "core/bytes.h"
#include "core/result.h"
#include "frame.h"
#include "session/session.h"

#include <cstdint>

namespace sorvex_impl {

inline constexpr std::uint32_t kMaxDataLength = 1200;
inline constexpr std::size_t kDataOverhead = 43; // header 11 + tag 32

// Seals data into package (dataLength + 43 bytes).
[[nodiscard]] Result EncodeDataPackage(Session* session, const std::uint8_t* data, std::uint32_t dataLength,
                                       std::uint8_t* package, std::uint32_t* packageLength) noexcept;

// Opens a data package whose header the caller has read and whose whole
// length (43 + E + L) it has checked: tag, replay window, then the body
// into out.
[[nodiscard]] Result DecodeDataPackage(Session& session, const PackageHeader& header, Bytes package,
                                       std::uint8_t* out, std::uint32_t* outLength) noexcept;

} // namespace sorvex_impl
