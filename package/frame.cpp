// SPDX-License-Identifier: Apache-2.0
#include "frame.h"

#include "crc32.h"
#include "hardened_frame.h"
#include "crypto/crypto.h"

#include <cstring>

namespace sorvex_impl {

// Reads and writes the package header, splits a package into spans, and computes its tag and body
// cipher. On reception one ByteReader goes through the header first and is then passed on to
// ReadFixedPart or ReadPackageParts, which continue where the header ended and rely on everything
// consumed so far. Parsing steps report truncated input through an empty optional or the stage
// reached, while the cryptographic steps return a Result.
HeaderFields ReadHeaderFields(ByteReader& reader) noexcept {
    HeaderFields f;
    auto marker = reader.u8();
    auto type = reader.u8();
    if (!marker || !type) return f;
    f.Marker = *marker;
    f.Header.Type = *type;
    f.Reached = HeaderStage::Type;
    auto ext = reader.u8();
    if (!ext) return f;
    f.Header.ExtLength = *ext;
    f.Reached = HeaderStage::ExtLength;
    // Taken before the extension is consumed, so that it is the extension's own offset: 3 for a
    // reader that began at the package start.
    const std::size_t extOffset = reader.position();
    auto extension = reader.take(*ext);
    if (!extension) return f;
    ReadExtension(*extension, extOffset, f.Header);
    auto body = reader.u16be();
    if (!body) return f;
    f.Header.BodyLength = *body;
    f.Reached = HeaderStage::BodyLength;
    // These three count as one stage: if the input ends inside them, none is stored and Reached
    // stays at BodyLength.
    auto formatMarker = reader.u8();
    auto keyId = reader.u8();
    auto seq = reader.u32be();
    if (!formatMarker || !keyId || !seq) return f;
    f.Header.FormatMarker = *formatMarker;
    f.Header.KeyId = *keyId;
    f.Header.Sequence = *seq;
    f.Reached = HeaderStage::Whole;
    return f;
}

std::optional<PackageHeader> ReadHeader(ByteReader& reader) noexcept {
    const HeaderFields f = ReadHeaderFields(reader);
    if (f.Reached != HeaderStage::Whole) return std::nullopt;
    return f.Header;
}

// Writes 11 bytes plus the extension. The length byte comes from the same extension kind that
// WriteExtension gets, so the two must agree for a reader to find the body length behind it.
HeaderSlot WriteHeader(ByteWriter& writer, const OutgoingHeader& header) noexcept {
    writer.u8(kStartMarker);
    writer.u8(header.Type);
    writer.u8(static_cast<std::uint8_t>(ExtensionSize(header.Extension)));
    const HeaderSlot slot = WriteExtension(writer, header.Extension, header.Nonce);
    writer.u16be(header.BodyLength);
    writer.u8(header.FormatMarker);
    writer.u8(header.KeyId);
    writer.u32be(header.Sequence);
    return slot;
}

// The layout is passed apart from header.Type, so the caller decides whether the two key fields
// are expected.
std::optional<PackageParts> ReadFixedPart(ByteReader& reader, const PackageHeader& header,
                                          std::uint8_t layout) noexcept {
    PackageParts parts;
    if (layout == kTypeRequest) {
        auto encryptedKey = reader.take(kKeySize);
        auto publicKey = reader.take(kPublicKeySize);
        if (!encryptedKey || !publicKey) return std::nullopt;
        parts.EncryptedSessionKey = *encryptedKey;
        parts.SenderPublicKey = *publicKey;
    }
    // Spans everything from the reader's start, header included, so the reader must have begun at
    // the package's first byte for the slot offset to fit.
    parts.Fixed = reader.consumed();
    SplitAtSlot(header.SlotOffset, header.Slot.size(), parts);
    return parts;
}

std::optional<PackageParts> ReadPackageParts(ByteReader& reader, const PackageHeader& header,
                                             std::size_t bodyLength) noexcept {
    return ReadPackageParts(reader, header, bodyLength, header.Type);
}

std::optional<PackageParts> ReadPackageParts(ByteReader& reader, const PackageHeader& header,
                                             std::size_t bodyLength, std::uint8_t layout) noexcept {
    auto parts = ReadFixedPart(reader, header, layout);
    if (!parts) return std::nullopt;
    auto body = reader.take(bodyLength);
    // Bytes behind the tag stay unread and are not an error here.
    auto tag = reader.take(kTagSize);
    if (!body || !tag) return std::nullopt;
    parts->Body = *body;
    parts->Tag = *tag;
    return parts;
}

// Leaves the slot's bytes out of both spans: offset 3 and size 16 in a 40-byte fixed part give
// bytes 0 to 2 and 19 to 39. The slot must lie within parts.Fixed, which therefore has to be set
// first.
void SplitAtSlot(std::size_t slotOffset, std::size_t slotSize, PackageParts& parts) noexcept {
    if (slotSize == 0) {
        parts.BeforeSlot = parts.Fixed;
        parts.AfterSlot = Bytes();
        return;
    }
    parts.BeforeSlot = parts.Fixed.first(slotOffset);
    parts.AfterSlot = parts.Fixed.subspan(slotOffset + slotSize);
}

std::size_t HeaderSize(ExtensionKind extension) noexcept { return kHeaderSize + ExtensionSize(extension); }

Result ComputePackageTag(const HmacKey& key, Bytes fixedPart, Bytes body, std::uint8_t* tag) noexcept {
    // The body's CRC only where its digits land in the input: the bytes
    // hashed are the same either way.
    const std::uint32_t fixedCrc = Crc32(fixedPart);
    // The fixed part's CRC has to come first, because it alone decides whether the body's is
    // needed.
    const std::uint32_t bodyCrc = AuthenticationUsesBodyCrc(fixedCrc) ? Crc32(body) : 0;
    const auto input = AuthenticationInput(fixedCrc, bodyCrc);
    return HmacCompute(key, Bytes(input), tag);
}

Result ComputePackageTag(const std::uint8_t* key, Bytes fixedPart, Bytes body, std::uint8_t* tag) noexcept {
    HmacKey hmac;
    if (Result r = HmacSetKey(hmac, Bytes(key, kKeySize)); r != Sorvex_Ok) return r;
    return ComputePackageTag(hmac, fixedPart, body, tag);
}

Result CryptPackageBody(const std::uint8_t* key, std::uint32_t sequence, Bytes in, std::uint8_t* out) noexcept {
    // An empty body succeeds without setting up a cipher, and out is left untouched.
    if (in.empty()) return Sorvex_Ok;
    crypto::CipherHandle cipher;
    if (Result r = crypto::CipherSetKey(cipher, key); r != Sorvex_Ok) return r;
    return crypto::CipherCrypt(*cipher, sequence, in, out);
}

} // namespace sorvex_impl
