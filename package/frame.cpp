// SPDX-License-Identifier: Apache-2.0
#include "frame.h"

#include "crc32.h"
#include "crypto/crypto.h"

#include <cstring>

namespace sorvex_impl {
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
    if (!reader.skip(*ext)) return f;
    auto body = reader.u16be();
    if (!body) return f;
    f.Header.BodyLength = *body;
    f.Reached = HeaderStage::BodyLength;
    auto b5 = reader.u8();
    auto b6 = reader.u8();
    auto seq = reader.u32be();
    if (!b5 || !b6 || !seq) return f;
    f.Header.Byte5 = *b5;
    f.Header.Byte6 = *b6;
    f.Header.Sequence = *seq;
    f.Reached = HeaderStage::Whole;
    return f;
}

std::optional<PackageHeader> ReadHeader(ByteReader& reader) noexcept {
    const HeaderFields f = ReadHeaderFields(reader);
    if (f.Reached != HeaderStage::Whole) return std::nullopt;
    return f.Header;
}

void WriteHeader(std::uint8_t* out, std::uint8_t type, std::uint16_t bodyLength, std::uint8_t byte5,
                 std::uint8_t byte6, std::uint32_t sequence) noexcept {
    out[0] = kStartMarker;
    out[1] = type;
    out[2] = 0;
    StoreU16be(out + 3, bodyLength);
    out[5] = byte5;
    out[6] = byte6;
    StoreU32be(out + 7, sequence);
}

Result ComputePackageTag(const HmacKey& key, Bytes fixedPart, Bytes body, std::uint8_t* tag) noexcept {
    const auto input = AuthenticationInput(Crc32(fixedPart), Crc32(body));
    return HmacCompute(key, Bytes(input), tag);
}

Result ComputePackageTag(const std::uint8_t* key, Bytes fixedPart, Bytes body, std::uint8_t* tag) noexcept {
    HmacKey hmac;
    if (Result r = HmacSetKey(hmac, Bytes(key, kKeySize)); r != Sorvex_Ok) return r;
    return ComputePackageTag(hmac, fixedPart, body, tag);
}

Result CryptPackageBody(const std::uint8_t* key, std::uint32_t sequence, Bytes in, std::uint8_t* out) noexcept {
    if (in.empty()) return Sorvex_Ok;
    crypto::CipherHandle cipher;
    if (Result r = crypto::CipherSetKey(cipher, key); r != Sorvex_Ok) return r;
    return crypto::CipherCrypt(*cipher, sequence, in, out);
}

} // namespace sorvex_impl
