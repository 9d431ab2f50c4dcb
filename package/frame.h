// SPDX-License-Identifier: Apache-2.0
// The frame every package shares: the 11+E byte header, the tag over the
// two-CRC authentication text, and the ChaCha20 body cipher.
#pragma once

#include "auth_text.h"
#include "core/bytes.h"
#include "core/hmac.h"
#include "core/result.h"

#include <array>
#include <cstdint>
#include <optional>

namespace sorvex_impl {

inline constexpr std::uint8_t kStartMarker = 0x24; // '$'
inline constexpr std::uint8_t kTypeRequest = 1;
inline constexpr std::uint8_t kTypeData = 2;
inline constexpr std::size_t kHeaderSize = 11;      // with no extension bytes

struct PackageHeader {
    std::uint8_t Type = 0;
    std::uint8_t ExtLength = 0;   // E
    std::uint16_t BodyLength = 0; // L
    std::uint8_t Byte5 = 0;       // request: format marker; data: 0
    std::uint8_t Byte6 = 0;       // request: server key id; data: 0
    std::uint32_t Sequence = 0;
};

// The header fields in the order they stand, read as far as the input
// holds them. Each stage means that its field and those before it were
// read: Type the start marker and the type, ExtLength E (the extension
// bytes themselves need not be there), BodyLength the extension bytes and
// L, Whole everything up to the sequence number.
enum class HeaderStage : std::uint8_t { Nothing, Type, ExtLength, BodyLength, Whole };
struct HeaderFields {
    HeaderStage Reached = HeaderStage::Nothing;
    std::uint8_t Marker = 0;
    PackageHeader Header;
};

// The one reader of package headers (checking nothing but lengths). When
// it reaches Whole, the reader stands at the first byte after the header.
[[nodiscard]] HeaderFields ReadHeaderFields(ByteReader& reader) noexcept;

// The whole header, or nothing when the input is shorter than 11 + E.
[[nodiscard]] std::optional<PackageHeader> ReadHeader(ByteReader& reader) noexcept;

// Writes an 11-byte header with no extension.
void WriteHeader(std::uint8_t* out, std::uint8_t type, std::uint16_t bodyLength, std::uint8_t byte5,
                 std::uint8_t byte6, std::uint32_t sequence) noexcept;

// The 32-byte tag over a fixed part and the body (ciphertext) that follows it.
[[nodiscard]] Result ComputePackageTag(const HmacKey& key, Bytes fixedPart, Bytes body,
                                       std::uint8_t* tag) noexcept;
[[nodiscard]] Result ComputePackageTag(const std::uint8_t* key, Bytes fixedPart, Bytes body,
                                       std::uint8_t* tag) noexcept;

// ChaCha20 (block counter 0, nonce = sequence little-endian then 8 zero
// bytes) from in to out, which may be the same bytes. Encrypts and decrypts.
// Fails only when the cipher state cannot be made (ErrOutOfMemory) or the
// dependency refuses (ErrTagCompute); out is then unspecified.
[[nodiscard]] Result CryptPackageBody(const std::uint8_t* key, std::uint32_t sequence, Bytes in,
                                      std::uint8_t* out) noexcept;

} // namespace sorvex_impl
