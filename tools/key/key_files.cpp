// SPDX-License-Identifier: Apache-2.0
#include "key_files.h"

#include "tool_crypto.h"

#include <algorithm>
#include <string_view>

namespace sorvex_tools {
namespace {

// id-ecPublicKey with the curve prime256v1, and the BIT STRING header of an
// uncompressed point: the fixed start of every P-256 SubjectPublicKeyInfo.
constexpr std::uint8_t kSpkiPrefix[] = {0x30, 0x59, 0x30, 0x13, 0x06, 0x07, 0x2a, 0x86, 0x48,
                                        0xce, 0x3d, 0x02, 0x01, 0x06, 0x08, 0x2a, 0x86, 0x48,
                                        0xce, 0x3d, 0x03, 0x01, 0x07, 0x03, 0x42, 0x00};
constexpr std::uint8_t kCurveOid[] = {0x06, 0x08, 0x2a, 0x86, 0x48, 0xce, 0x3d, 0x03, 0x01, 0x07};
constexpr std::uint8_t kEcPublicKeyOid[] = {0x06, 0x07, 0x2a, 0x86, 0x48, 0xce, 0x3d, 0x02, 0x01};
constexpr std::size_t kPointSize = 65;
constexpr std::size_t kScalarSize = 32;

constexpr std::string_view kPublicLabel = "PUBLIC KEY";
constexpr std::string_view kSec1Label = "EC PRIVATE KEY";
constexpr std::string_view kPkcs8Label = "PRIVATE KEY";

// One DER element; a bounds-checked cursor over untrusted bytes.
struct Tlv {
    std::uint8_t Tag = 0;
    std::span<const std::uint8_t> Value;
    std::span<const std::uint8_t> Whole;
};

class DerReader {
public:
    explicit DerReader(std::span<const std::uint8_t> in) : in_(in) {}
    bool Empty() const { return in_.empty(); }
    std::optional<std::uint8_t> PeekTag() const {
        if (in_.empty()) return std::nullopt;
        return in_[0];
    }
    std::optional<Tlv> Next() {
        if (in_.size() < 2) return std::nullopt;
        std::size_t length = in_[1];
        std::size_t header = 2;
        if (length & 0x80) {
            const std::size_t n = length & 0x7f;
            if (n == 0 || n > 2 || in_.size() - 2 < n) return std::nullopt;
            length = 0;
            for (std::size_t i = 0; i < n; ++i) length = (length << 8) | in_[2 + i];
            header += n;
        }
        if (length > in_.size() - header) return std::nullopt;
        Tlv t{in_[0], in_.subspan(header, length), in_.first(header + length)};
        in_ = in_.subspan(header + length);
        return t;
    }

private:
    std::span<const std::uint8_t> in_;
};

bool Equal(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

Bytes Spki(std::span<const std::uint8_t> point) {
    std::array<std::uint8_t, sizeof kSpkiPrefix + kPointSize> spki{};
    std::copy(std::begin(kSpkiPrefix), std::end(kSpkiPrefix), spki.begin());
    std::copy_n(point.begin(), std::min(point.size(), kPointSize), spki.begin() + sizeof kSpkiPrefix);
    return Bytes(spki.begin(), spki.end());
}

// The library's form: version 1, the scalar, [0] the curve, [1] the point.
Bytes Sec1(std::span<const std::uint8_t> scalar, std::span<const std::uint8_t> point) {
    Bytes out = {0x30, 0x77, 0x02, 0x01, 0x01, 0x04, 0x20};
    out.insert(out.end(), scalar.begin(), scalar.end());
    out.insert(out.end(), {0xa0, 0x0a});
    out.insert(out.end(), std::begin(kCurveOid), std::end(kCurveOid));
    out.insert(out.end(), {0xa1, 0x44, 0x03, 0x42, 0x00});
    out.insert(out.end(), point.begin(), point.end());
    return out;
}

// The point of a BIT STRING holding an uncompressed P-256 point.
std::optional<std::span<const std::uint8_t>> Point(const Tlv& bits) {
    if (bits.Tag != 0x03 || bits.Value.size() != 1 + kPointSize || bits.Value[0] != 0 || bits.Value[1] != 0x04)
        return std::nullopt;
    return bits.Value.subspan(1);
}

bool ParsePublic(const Tlv& top, KeyFile& key, std::string& error) {
    DerReader r(top.Value);
    const auto algorithm = r.Next();
    const auto bits = r.Next();
    if (!algorithm || !bits || !r.Empty() || algorithm->Tag != 0x30) {
        error = "not a SubjectPublicKeyInfo";
        return false;
    }
    DerReader a(algorithm->Value);
    const auto oid = a.Next();
    const auto curve = a.Next();
    if (!oid || !curve || !Equal(oid->Whole, kEcPublicKeyOid) || !Equal(curve->Whole, kCurveOid)) {
        error = "not a P-256 public key";
        return false;
    }
    const auto point = Point(*bits);
    if (!point) {
        error = "the public key is not an uncompressed P-256 point";
        return false;
    }
    key.Kind = KeyKind::Public;
    key.Public = Spki(*point);
    return true;
}

bool ParseSec1(std::span<const std::uint8_t> der, bool curveKnown, KeyFile& key, std::string& error) {
    DerReader outer(der);
    const auto top = outer.Next();
    if (!top || top->Tag != 0x30 || !outer.Empty()) {
        error = "not an ECPrivateKey";
        return false;
    }
    DerReader r(top->Value);
    const auto version = r.Next();
    const auto scalar = r.Next();
    if (!version || !Equal(version->Whole, std::array<std::uint8_t, 3>{0x02, 0x01, 0x01}) || !scalar ||
        scalar->Tag != 0x04 || scalar->Value.size() != kScalarSize) {
        error = "not a P-256 ECPrivateKey";
        return false;
    }
    std::optional<std::span<const std::uint8_t>> point;
    while (!r.Empty()) {
        const auto field = r.Next();
        if (!field) {
            error = "the ECPrivateKey is cut short";
            return false;
        }
        DerReader inner(field->Value);
        const auto content = inner.Next();
        if (field->Tag == 0xa0) {
            if (!content || !Equal(content->Whole, kCurveOid)) {
                error = "the private key is not on P-256";
                return false;
            }
            curveKnown = true;
        } else if (field->Tag == 0xa1 && content) {
            point = Point(*content);
        }
    }
    if (!curveKnown) {
        error = "the private key does not name its curve";
        return false;
    }
    if (!point) {
        error = "the private key does not carry its public key (write it with openssl pkey, which adds it)";
        return false;
    }
    key.Kind = KeyKind::Private;
    key.Public = Spki(*point);
    key.Private = Sec1(scalar->Value, *point);
    return true;
}

bool ParsePkcs8(const Tlv& top, KeyFile& key, std::string& error) {
    DerReader r(top.Value);
    const auto version = r.Next();
    const auto algorithm = r.Next();
    const auto inner = r.Next();
    if (!version || !algorithm || !inner || algorithm->Tag != 0x30 || inner->Tag != 0x04) {
        error = "not a PKCS#8 private key";
        return false;
    }
    DerReader a(algorithm->Value);
    const auto oid = a.Next();
    const auto curve = a.Next();
    if (!oid || !Equal(oid->Whole, kEcPublicKeyOid) || !curve || !Equal(curve->Whole, kCurveOid)) {
        error = "not a P-256 private key";
        return false;
    }
    return ParseSec1(inner->Value, true, key, error);
}

int Base64Value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// The DER between the BEGIN and END lines of the first PEM block.
std::optional<Bytes> FromPem(std::string_view text, std::string& label, std::string& error) {
    constexpr std::string_view kBegin = "-----BEGIN ", kEnd = "-----END ", kDashes = "-----";
    const auto begin = text.find(kBegin);
    const auto labelEnd = begin == std::string_view::npos ? begin : text.find(kDashes, begin + kBegin.size());
    if (labelEnd == std::string_view::npos) {
        error = "no PEM BEGIN line";
        return std::nullopt;
    }
    label = std::string(text.substr(begin + kBegin.size(), labelEnd - begin - kBegin.size()));
    const auto body = labelEnd + kDashes.size();
    const auto end = text.find(std::string(kEnd) + label + std::string(kDashes), body);
    if (end == std::string_view::npos) {
        error = "no PEM END line for " + label;
        return std::nullopt;
    }
    Bytes out;
    std::uint32_t acc = 0;
    int bits = 0;
    bool padded = false;
    for (const char c : text.substr(body, end - body)) {
        if (c == '\n' || c == '\r' || c == ' ' || c == '\t') continue;
        if (c == '=') {
            padded = true;
            continue;
        }
        const int v = Base64Value(c);
        if (v < 0 || padded) {
            error = "the PEM body is not base64";
            return std::nullopt;
        }
        acc = (acc << 6) | static_cast<std::uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<std::uint8_t>(acc >> bits));
        }
    }
    Wipe(&acc, sizeof acc);
    return out;
}

} // namespace

KeyFile::~KeyFile() { Wipe(Private.data(), Private.size()); }

std::optional<KeyFile> ParseKey(std::span<const std::uint8_t> file, std::string& error) {
    Bytes pemDer;
    std::string label;
    std::span<const std::uint8_t> der = file;
    const std::string_view text(reinterpret_cast<const char*>(file.data()), file.size());
    if (text.find("-----BEGIN ") != std::string_view::npos) {
        auto decoded = FromPem(text, label, error);
        if (!decoded) return std::nullopt;
        pemDer = std::move(*decoded);
        der = pemDer;
    }
    KeyFile key;
    DerReader r(der);
    const auto top = r.Next();
    bool ok = false;
    if (!top || top->Tag != 0x30 || !r.Empty()) {
        error = "neither PEM nor a DER key";
    } else if (label == kPublicLabel || (label.empty() && top->Value.size() > 0 && top->Value[0] == 0x30)) {
        ok = ParsePublic(*top, key, error);
    } else if (label == kPkcs8Label || (label.empty() && Equal(top->Value.first(std::min<std::size_t>(3, top->Value.size())),
                                                               std::array<std::uint8_t, 3>{0x02, 0x01, 0x00}))) {
        ok = ParsePkcs8(*top, key, error);
    } else if (label == kSec1Label || label.empty()) {
        ok = ParseSec1(top->Whole, false, key, error);
    } else {
        error = "a PEM block of " + label + ", not a key";
    }
    Wipe(pemDer.data(), pemDer.size());
    if (!ok) return std::nullopt;
    return key;
}

Bytes Encode(KeyKind kind, std::span<const std::uint8_t> der, Format format) {
    if (format == Format::Der) return Bytes(der.begin(), der.end());
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const std::string label(kind == KeyKind::Public ? kPublicLabel : kSec1Label);
    std::string out = "-----BEGIN " + label + "-----\n";
    std::string line;
    for (std::size_t i = 0; i < der.size(); i += 3) {
        const std::uint32_t n = (std::uint32_t{der[i]} << 16) | (i + 1 < der.size() ? std::uint32_t{der[i + 1]} << 8 : 0) |
                                (i + 2 < der.size() ? der[i + 2] : 0);
        line += kAlphabet[(n >> 18) & 63];
        line += kAlphabet[(n >> 12) & 63];
        line += i + 1 < der.size() ? kAlphabet[(n >> 6) & 63] : '=';
        line += i + 2 < der.size() ? kAlphabet[n & 63] : '=';
        if (line.size() == 64) {
            out += line + "\n";
            line.clear();
        }
    }
    if (!line.empty()) out += line + "\n";
    out += "-----END " + label + "-----\n";
    Bytes bytes(out.begin(), out.end());
    Wipe(out.data(), out.size());
    Wipe(line.data(), line.size());
    return bytes;
}

} // namespace sorvex_tools
