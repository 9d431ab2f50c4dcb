// SPDX-License-Identifier: Apache-2.0
// The frame every package shares: the 11+E byte header, the tag over the
// two-CRC authentication text, and the ChaCha20 body cipher.
#pragma once

#include "auth_text.h"
#include "core/bytes.h"
#include "crypto/hmac_key.h"
#include "core/result.h"

#include <array>
#include <cstdint>
#include <optional>

namespace sorvex_impl {

inline constexpr std::uint8_t kStartMarker = 0x24; // '$'
inline constexpr std::uint8_t kTypeRequest = 1;
inline constexpr std::uint8_t kTypeData = 2;
inline constexpr std::size_t kHeaderSize = 11;      // with no extension bytes

// What a package's extension bytes are. An extension counts only when it
// is recognised whole (its length, kind and, for the handshake kinds,
// version); anything else is None, as a base reader sees it. Offer and
// Acceptance are those of version 1 (a version 2 offer is one too: its
// nonce carries the timestamp and the mark); Sealed is version 1's kind 03,
// SealedPhase0 and SealedPhase1 are version 2's kinds 04 and 05.
enum class ExtensionKind : std::uint8_t { None, Offer, Acceptance, Sealed, AcceptanceV2, SealedPhase0, SealedPhase1 };

struct PackageHeader {
    std::uint8_t Type = 0;
    std::uint8_t ExtLength = 0;     // E
    ExtensionKind Extension = ExtensionKind::None;
    Bytes Nonce;                    // offer, acceptance: the sender's nonce; version 2 acceptance: x(F)
    Bytes Slot;                     // the extension's MAC or Poly1305 tag (empty for None)
    std::size_t SlotOffset = 0;     // where Slot stands in the package
    std::uint16_t BodyLength = 0;   // L
    std::uint8_t FormatMarker = 0;  // request: 1; data: 0
    std::uint8_t KeyId = 0;         // request: the server key id; data: 0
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

// The one reader of package headers, extension included (checking nothing
// but lengths). reader stands at the start of a package; when Whole is
// reached, it stands at the first byte after the header.
[[nodiscard]] HeaderFields ReadHeaderFields(ByteReader& reader) noexcept;

// The whole header, or nothing when the input is shorter than 11 + E.
[[nodiscard]] std::optional<PackageHeader> ReadHeader(ByteReader& reader) noexcept;

// A header to write: the extension of the kind given (None: E = 0) with
// nonce for the handshake kinds (16 bytes; x(F), 32 bytes, for AcceptanceV2).
struct OutgoingHeader {
    std::uint8_t Type = 0;
    ExtensionKind Extension = ExtensionKind::None;
    const std::uint8_t* Nonce = nullptr;
    std::uint16_t BodyLength = 0;
    std::uint8_t FormatMarker = 0;
    std::uint8_t KeyId = 0;
    std::uint32_t Sequence = 0;
};

// The slot of an extension being written, reserved for its MAC or tag.
struct HeaderSlot {
    MutableBytes Slot; // empty without an extension
    std::size_t Offset = 0;
};

// The one writer of package headers: writes the header at the start of a
// package, the extension's slot reserved and returned, for the caller to
// fill once the rest of the package is written.
[[nodiscard]] HeaderSlot WriteHeader(ByteWriter& writer, const OutgoingHeader& header) noexcept;

// The size of the header WriteHeader writes.
[[nodiscard]] std::size_t HeaderSize(ExtensionKind extension) noexcept;

// The parts of one package, received or being built, as views into it.
struct PackageParts {
    Bytes Fixed;               // the header and the type's fixed fields: what the first CRC covers
    Bytes BeforeSlot;          // Fixed up to the extension's slot (all of Fixed without one)
    Bytes AfterSlot;           // the rest of Fixed after the slot
    Bytes EncryptedSessionKey; // request: 32 bytes
    Bytes SenderPublicKey;     // request: 91 bytes
    Bytes Body;
    Bytes Tag;
};

// Splits parts.Fixed around a slot of slotSize bytes at slotOffset (none
// when slotSize is 0: all of it before).
void SplitAtSlot(std::size_t slotOffset, std::size_t slotSize, PackageParts& parts) noexcept;

// Continues a reader that stands after the header: the fixed fields of the
// layout of type layout (a request's encrypted session key and sender
// public key). Nothing when the input is shorter.
[[nodiscard]] std::optional<PackageParts> ReadFixedPart(ByteReader& reader, const PackageHeader& header,
                                                        std::uint8_t layout) noexcept;

// The same, then bodyLength bytes of body and the tag. The layout is the
// header's type unless the caller names one: a server reception into
// buffers reads a request whatever its type byte says.
[[nodiscard]] std::optional<PackageParts> ReadPackageParts(ByteReader& reader, const PackageHeader& header,
                                                           std::size_t bodyLength) noexcept;
[[nodiscard]] std::optional<PackageParts> ReadPackageParts(ByteReader& reader, const PackageHeader& header,
                                                           std::size_t bodyLength, std::uint8_t layout) noexcept;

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
