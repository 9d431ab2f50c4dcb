// SPDX-License-Identifier: Apache-2.0
// What a package's bytes say, read without any key: the header fields, the
// fixed fields of its type, the lengths and whether the input holds it
// whole. Every field is read through a bounds-checked cursor, so a short or
// hostile input yields the fields it does hold and a problem, never a read
// past its end.
#pragma once

#include "bytes.h"

#include <array>
#include <optional>
#include <string>
#include <vector>

namespace sorvex::inspect {

inline constexpr std::uint8_t kStartMarker = 0x24;  // '$'
inline constexpr std::uint8_t kTypeRequest = 1;
inline constexpr std::uint8_t kTypeData = 2;
inline constexpr std::size_t kHeaderSize = 11;        // without extension bytes
inline constexpr std::size_t kRequestFixedSize = 134; // without extension bytes
inline constexpr std::size_t kTagSize = 32;
inline constexpr std::size_t kPublicKeySize = 91;

// The 27 bytes every uncompressed P-256 SubjectPublicKeyInfo begins with.
inline constexpr std::array<std::uint8_t, 27> kPublicKeyPrefix = {
    0x30, 0x59, 0x30, 0x13, 0x06, 0x07, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x02, 0x01, 0x06,
    0x08, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07, 0x03, 0x42, 0x00, 0x04,
};

enum class Problem {
    Empty,            // no bytes at all
    BadStartMarker,   // first byte is not '$'
    HeaderTruncated,  // the input ends inside the header or the fixed fields
    UnknownType,      // neither a request nor a data package
    BadFormatMarker,  // request whose format marker is not 1
    Truncated,        // the header is whole but the package is longer than the input
};

struct PublicKeyView {
    std::array<std::uint8_t, kPublicKeySize> Der{};
    bool Uncompressed = false;  // the fixed P-256 prefix: X and Y are meaningful
    bool AllZero = false;
    ByteSpan X() const { return ByteSpan(Der).subspan(27, 32); }
    ByteSpan Y() const { return ByteSpan(Der).subspan(59, 32); }
};

struct PackageView {
    std::size_t InputLength = 0;

    std::optional<std::uint8_t> StartMarker;
    std::optional<std::uint8_t> Type;
    std::optional<std::uint8_t> ExtensionLength;
    std::optional<Bytes> Extension;
    std::optional<std::uint16_t> BodyLength;
    std::optional<std::uint8_t> TypeByte1;  // request: format marker; data: 0
    std::optional<std::uint8_t> TypeByte2;  // request: key id; data: 0
    std::optional<std::uint32_t> Sequence;
    // Request packages only.
    std::optional<Key32> EncryptedSessionKey;
    std::optional<PublicKeyView> SenderPublicKey;

    // Known once the type and the body length are.
    std::optional<std::size_t> FixedLength;
    std::optional<std::size_t> PackageLength;
    bool Complete = false;
    std::size_t TrailingBytes = 0;
    std::optional<Key32> Tag;  // when complete

    std::vector<Problem> Problems;   // in the order they were found
    std::vector<std::string> Notes;  // oddities the library accepts

    bool IsRequest() const { return Type == kTypeRequest; }
    bool IsData() const { return Type == kTypeData; }
    bool Sound() const { return Problems.empty(); }
};

PackageView ReadPackage(ByteSpan input);

const char* TypeName(std::uint8_t type);
std::string Describe(Problem problem, const PackageView& view);

} // namespace sorvex::inspect
