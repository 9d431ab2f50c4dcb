// SPDX-License-Identifier: Apache-2.0
// Byte containers and hex text for sorvex-inspect.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace sorvex::inspect {

using Bytes = std::vector<std::uint8_t>;
using ByteSpan = std::span<const std::uint8_t>;
using Key32 = std::array<std::uint8_t, 32>;

// "1 byte", "0 bytes", "466 bytes": a count of bytes as a person reads it.
std::string ByteCount(std::size_t n);

// Lower-case hex, two digits per byte, no separators.
std::string ToHex(ByteSpan bytes);

// Hex text to bytes. Accepts upper and lower case, an optional leading
// "0x", and whitespace, ':' or '-' between bytes (as hex dumps and the
// demo's previews print them). On failure returns nothing and says why.
std::optional<Bytes> DecodeHex(std::string_view text, std::string& error);

// Whether text is meant as hex: only hex digits and separators, at least one
// digit. A binary package starts with '$' and a DER key with 0x30 followed
// by a length byte that is no hex digit, so neither is ever taken for hex.
bool LooksLikeHex(ByteSpan content);

} // namespace sorvex::inspect
