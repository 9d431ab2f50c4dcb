// SPDX-License-Identifier: Apache-2.0
#include "key_der.h"

#include <algorithm>
#include <cstring>
#include <optional>

namespace sorvex_impl {

const std::uint8_t kPublicKeyPrefix[kPublicKeyPrefixSize] = {
    0x30, 0x59, 0x30, 0x13, 0x06, 0x07, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x02, 0x01,
    0x06, 0x08, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07, 0x03, 0x42, 0x00};

namespace {

constexpr std::uint8_t kTagInteger = 0x02;
constexpr std::uint8_t kTagBitString = 0x03;
constexpr std::uint8_t kTagOctetString = 0x04;
constexpr std::uint8_t kTagOid = 0x06;
constexpr std::uint8_t kTagNull = 0x05;
constexpr std::uint8_t kTagSequence = 0x30;
constexpr std::uint8_t kTagParameters = 0xA0;
constexpr std::uint8_t kTagPublicKey = 0xA1;

constexpr std::uint8_t kOidEcPublicKey[] = {0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x02, 0x01};
constexpr std::uint8_t kOidEcDh[] = {0x2B, 0x81, 0x04, 0x01, 0x0C};
constexpr std::uint8_t kOidRsa[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x01};
constexpr std::uint8_t kOidP256[] = {0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07};

// The other named curves the first parser knew, with their field size in
// bytes: keys on them are well-formed but no P-256 keys.
struct OtherCurve {
    std::uint8_t Oid[9];
    std::size_t OidSize;
    std::size_t FieldSize;
};
constexpr OtherCurve kOtherCurves[] = {
    {{0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x01}, 8, 24}, // secp192r1
    {{0x2B, 0x81, 0x04, 0x00, 0x21}, 5, 28},                   // secp224r1
    {{0x2B, 0x81, 0x04, 0x00, 0x22}, 5, 48},                   // secp384r1
    {{0x2B, 0x81, 0x04, 0x00, 0x23}, 5, 66},                   // secp521r1
    {{0x2B, 0x81, 0x04, 0x00, 0x1F}, 5, 24},                   // secp192k1
    {{0x2B, 0x81, 0x04, 0x00, 0x20}, 5, 28},                   // secp224k1
    {{0x2B, 0x81, 0x04, 0x00, 0x0A}, 5, 32},                   // secp256k1
    {{0x2B, 0x24, 0x03, 0x03, 0x02, 0x08, 0x01, 0x01, 0x07}, 9, 32}, // brainpoolP256r1
    {{0x2B, 0x24, 0x03, 0x03, 0x02, 0x08, 0x01, 0x01, 0x0B}, 9, 48}, // brainpoolP384r1
    {{0x2B, 0x24, 0x03, 0x03, 0x02, 0x08, 0x01, 0x01, 0x0D}, 9, 64}, // brainpoolP512r1
};

bool Equal(Bytes a, const std::uint8_t* b, std::size_t size) noexcept {
    return a.size() == size && std::memcmp(a.data(), b, size) == 0;
}

// One TLV: the tag, then a definite length in short or long form (up to
// four length bytes, leading zeros allowed), then that many bytes.
std::optional<Bytes> ReadTlv(ByteReader& r, std::uint8_t tag) noexcept {
    ByteReader probe = r;
    auto t = probe.u8();
    auto first = probe.u8();
    if (!t || !first || *t != tag) return std::nullopt;
    std::size_t length = *first;
    if (*first >= 0x80) {
        const std::size_t count = *first & 0x7Fu;
        if (count == 0 || count > 4) return std::nullopt;
        length = 0;
        for (std::size_t i = 0; i < count; ++i) {
            auto b = probe.u8();
            if (!b) return std::nullopt;
            length = (length << 8) | *b;
        }
    }
    auto value = probe.take(length);
    if (!value) return std::nullopt;
    r = probe;
    return value;
}

bool NextTagIs(const ByteReader& r, std::uint8_t tag) noexcept {
    ByteReader probe = r;
    auto t = probe.u8();
    return t && *t == tag;
}

// A small non-negative INTEGER (the version fields).
std::optional<unsigned> ReadSmallInt(ByteReader& r) noexcept {
    auto v = ReadTlv(r, kTagInteger);
    if (!v || v->empty() || ((*v)[0] & 0x80) != 0) return std::nullopt;
    unsigned value = 0;
    for (std::uint8_t b : *v) {
        if (value > 0xFFFFFFu) return std::nullopt;
        value = (value << 8) | b;
    }
    return value;
}

enum class Curve { P256, Other, Unknown };

Curve CurveOf(Bytes oid, std::size_t* fieldSize) noexcept {
    if (Equal(oid, kOidP256, sizeof kOidP256)) {
        if (fieldSize != nullptr) *fieldSize = 32;
        return Curve::P256;
    }
    for (const OtherCurve& c : kOtherCurves)
        if (Equal(oid, c.Oid, c.OidSize)) {
            if (fieldSize != nullptr) *fieldSize = c.FieldSize;
            return Curve::Other;
        }
    return Curve::Unknown;
}

// AlgorithmIdentifier: the algorithm OID and its parameters (empty when
// absent), which must end where the SEQUENCE ends.
struct Algorithm {
    Bytes Oid;
    std::optional<Bytes> CurveOid; // parameters that are an OID
    bool ParamsNullOrAbsent = false;
};
std::optional<Algorithm> ReadAlgorithm(ByteReader& r) noexcept {
    auto seq = ReadTlv(r, kTagSequence);
    if (!seq) return std::nullopt;
    ByteReader in(*seq);
    auto oid = ReadTlv(in, kTagOid);
    if (!oid) return std::nullopt;
    Algorithm a;
    a.Oid = *oid;
    if (in.remaining() == 0) {
        a.ParamsNullOrAbsent = true;
    } else if (NextTagIs(in, kTagOid)) {
        a.CurveOid = ReadTlv(in, kTagOid);
        if (!a.CurveOid) return std::nullopt;
    } else if (NextTagIs(in, kTagNull)) {
        auto null = ReadTlv(in, kTagNull);
        if (!null || !null->empty()) return std::nullopt;
        a.ParamsNullOrAbsent = true;
    } else {
        return std::nullopt;
    }
    if (in.remaining() != 0) return std::nullopt;
    return a;
}

bool IsEcAlgorithm(Bytes oid) noexcept {
    return Equal(oid, kOidEcPublicKey, sizeof kOidEcPublicKey) || Equal(oid, kOidEcDh, sizeof kOidEcDh);
}

// A positive INTEGER's magnitude, without leading zero bytes.
std::optional<Bytes> ReadPositive(ByteReader& r) noexcept {
    auto v = ReadTlv(r, kTagInteger);
    if (!v || v->empty() || ((*v)[0] & 0x80) != 0) return std::nullopt;
    Bytes m = *v;
    while (!m.empty() && m[0] == 0) m = m.subspan(1);
    if (m.empty()) return std::nullopt;
    return m;
}

bool LessThan(Bytes a, Bytes b) noexcept {
    if (a.size() != b.size()) return a.size() < b.size();
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end());
}

// RSAPublicKey { n, e } as the first parser checked it: n odd and at least
// 128 bits, e odd, at least 3 and below n.
bool IsWellFormedRsaKey(Bytes key) noexcept {
    ByteReader r(key);
    auto seq = ReadTlv(r, kTagSequence);
    if (!seq || r.remaining() != 0) return false;
    ByteReader in(*seq);
    auto n = ReadPositive(in);
    auto e = ReadPositive(in);
    if (!n || !e || in.remaining() != 0) return false;
    const std::size_t nBits = n->size() * 8 - static_cast<std::size_t>(__builtin_clz((*n)[0]) - 24);
    const bool eAtLeast3 = e->size() > 1 || (*e)[0] >= 3;
    return nBits >= 128 && nBits <= 8192 && (n->back() & 1) != 0 && (e->back() & 1) != 0 && eAtLeast3 &&
           LessThan(*e, *n);
}

// The contents of a public key BIT STRING for an EC key on a curve with
// fieldSize-byte coordinates: an uncompressed point of that size.
bool IsUncompressedPoint(Bytes content, std::size_t fieldSize) noexcept {
    return content.size() == 1 + 2 * fieldSize && content[0] == 0x04;
}

// The ECPrivateKey inside der (SEC1). outerCurve is the curve named by a
// PKCS#8 wrapper, if any.
Result ReadEcPrivateKey(Bytes der, std::optional<Curve> outerCurve, PrivateKeyFields& fields) noexcept {
    ByteReader outer(der);
    auto seq = ReadTlv(outer, kTagSequence); // bytes after it are not looked at
    if (!seq) return Sorvex_ErrKeyParse;
    ByteReader r(*seq);
    auto version = ReadSmallInt(r);
    if (!version || *version != 1) return Sorvex_ErrKeyParse;
    auto scalar = ReadTlv(r, kTagOctetString);
    if (!scalar) return Sorvex_ErrKeyParse;

    std::optional<Curve> curve = outerCurve;
    if (r.remaining() != 0 && NextTagIs(r, kTagParameters)) {
        auto params = ReadTlv(r, kTagParameters);
        if (!params) return Sorvex_ErrKeyParse;
        ByteReader p(*params);
        auto oid = ReadTlv(p, kTagOid);
        if (!oid || p.remaining() != 0) return Sorvex_ErrKeyParse;
        const Curve named = CurveOf(*oid, nullptr);
        if (named == Curve::Unknown || (curve && *curve != named)) return Sorvex_ErrKeyParse;
        curve = named;
    }
    if (!curve) return Sorvex_ErrKeyParse; // no curve anywhere

    std::optional<Bytes> point;
    if (r.remaining() != 0 && NextTagIs(r, kTagPublicKey)) {
        auto wrapped = ReadTlv(r, kTagPublicKey);
        if (!wrapped) return Sorvex_ErrKeyParse;
        ByteReader w(*wrapped);
        auto bits = ReadTlv(w, kTagBitString);
        if (!bits || w.remaining() != 0 || bits->empty() || (*bits)[0] != 0) return Sorvex_ErrKeyParse;
        const Bytes content = bits->subspan(1);
        // A point in a form other than uncompressed (02, 03, ...) is passed
        // over: the scalar alone makes the key. The point at infinity and
        // empty or misfit encodings are refused.
        if (content.empty() || content[0] == 0x00) return Sorvex_ErrKeyParse;
        if (content[0] == 0x04) point = content;
    }
    // Anything after the public key inside the SEQUENCE is not looked at.

    if (*curve == Curve::Other) return Sorvex_ErrEcdh;

    Bytes d = *scalar;
    while (!d.empty() && d[0] == 0) d = d.subspan(1);
    if (d.size() > crypto::kScalarSize) return Sorvex_ErrKeyParse; // at least n
    Wipe(fields.Scalar.data(), fields.Scalar.size());
    std::memcpy(fields.Scalar.data() + crypto::kScalarSize - d.size(), d.data(), d.size());
    if (point) {
        if (point->size() != crypto::kPointSize) return Sorvex_ErrKeyParse;
        std::memcpy(fields.Point.data(), point->data(), crypto::kPointSize);
        fields.HasPoint = true;
    }
    if (!crypto::ScalarInRange(fields.Scalar)) return Sorvex_ErrKeyParse;
    return Sorvex_Ok;
}

// PKCS#8 PrivateKeyInfo { version 0, AlgorithmIdentifier, OCTET STRING }.
// Nothing when der is not one.
std::optional<Result> ReadPkcs8(Bytes der, PrivateKeyFields& fields) noexcept {
    ByteReader outer(der);
    auto seq = ReadTlv(outer, kTagSequence);
    if (!seq) return std::nullopt;
    ByteReader r(*seq);
    auto version = ReadSmallInt(r);
    if (!version) return std::nullopt;
    auto algorithm = ReadAlgorithm(r);
    if (!algorithm || *version != 0) return std::nullopt;
    auto key = ReadTlv(r, kTagOctetString);
    if (!key || key->empty()) return std::nullopt;
    if (!IsEcAlgorithm(algorithm->Oid) || !algorithm->CurveOid) return Sorvex_ErrKeyParse;
    const Curve curve = CurveOf(*algorithm->CurveOid, nullptr);
    if (curve == Curve::Unknown) return Sorvex_ErrKeyParse;
    return ReadEcPrivateKey(*key, curve, fields);
}

} // namespace

Result ReadPublicKeyPoint(const std::uint8_t* der, crypto::Point& point) noexcept {
    // The form every P-256 key takes: no parsing needed.
    if (std::memcmp(der, kPublicKeyPrefix, kPublicKeyPrefixSize) == 0) {
        if (der[kPublicKeyPrefixSize] != 0x04) return Sorvex_ErrKeyParse;
        std::memcpy(point.data(), der + kPublicKeyPrefixSize, crypto::kPointSize);
        return Sorvex_Ok;
    }
    ByteReader outer(Bytes(der, kPublicKeySize));
    auto seq = ReadTlv(outer, kTagSequence);
    if (!seq || outer.remaining() != 0) return Sorvex_ErrKeyParse;
    ByteReader r(*seq);
    auto algorithm = ReadAlgorithm(r);
    if (!algorithm) return Sorvex_ErrKeyParse;
    auto bits = ReadTlv(r, kTagBitString);
    if (!bits || r.remaining() != 0 || bits->empty() || (*bits)[0] != 0) return Sorvex_ErrKeyParse;
    const Bytes content = bits->subspan(1);

    if (Equal(algorithm->Oid, kOidRsa, sizeof kOidRsa)) {
        if (!algorithm->ParamsNullOrAbsent) return Sorvex_ErrKeyParse;
        return IsWellFormedRsaKey(content) ? Sorvex_ErrEcdh : Sorvex_ErrKeyParse;
    }
    if (!IsEcAlgorithm(algorithm->Oid) || !algorithm->CurveOid) return Sorvex_ErrKeyParse;
    std::size_t fieldSize = 0;
    const Curve curve = CurveOf(*algorithm->CurveOid, &fieldSize);
    if (curve == Curve::Unknown || !IsUncompressedPoint(content, fieldSize)) return Sorvex_ErrKeyParse;
    if (curve == Curve::Other) return Sorvex_ErrEcdh;
    std::memcpy(point.data(), content.data(), crypto::kPointSize);
    return Sorvex_Ok;
}

Result ReadPrivateKey(Bytes der, PrivateKeyFields& fields) noexcept {
    fields.HasPoint = false;
    if (auto pkcs8 = ReadPkcs8(der, fields)) return *pkcs8;
    return ReadEcPrivateKey(der, std::nullopt, fields);
}

void WritePublicKeyDer(const crypto::Point& point, std::uint8_t* out) noexcept {
    std::memcpy(out, kPublicKeyPrefix, kPublicKeyPrefixSize);
    std::memcpy(out + kPublicKeyPrefixSize, point.data(), crypto::kPointSize);
}

std::size_t WritePrivateKeyDer(const crypto::Scalar& scalar, const crypto::Point& point,
                               std::uint8_t* out) noexcept {
    static constexpr std::uint8_t kParameters[] = {0xA0, 0x0A, 0x06, 0x08, 0x2A, 0x86,
                                                   0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07};
    static constexpr std::uint8_t kPublicHead[] = {0xA1, 0x44, 0x03, 0x42, 0x00};
    std::size_t at = 0;
    out[at++] = kTagSequence;
    out[at++] = static_cast<std::uint8_t>(87 + crypto::kScalarSize);
    out[at++] = kTagInteger;
    out[at++] = 0x01;
    out[at++] = 0x01;
    out[at++] = kTagOctetString;
    out[at++] = static_cast<std::uint8_t>(crypto::kScalarSize);
    std::memcpy(out + at, scalar.data(), crypto::kScalarSize);
    at += crypto::kScalarSize;
    std::memcpy(out + at, kParameters, sizeof kParameters);
    at += sizeof kParameters;
    std::memcpy(out + at, kPublicHead, sizeof kPublicHead);
    at += sizeof kPublicHead;
    std::memcpy(out + at, point.data(), crypto::kPointSize);
    return at + crypto::kPointSize;
}

} // namespace sorvex_impl
