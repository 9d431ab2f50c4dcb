// SPDX-License-Identifier: Apache-2.0
#include "profile_check.h"

#include "tool_crypto.h"

#include <algorithm>
#include <string_view>

namespace sorvex::inspect {
namespace {

constexpr std::size_t kHandshakeExtension = 50;
constexpr std::size_t kSealedExtension = 17;
constexpr std::size_t kMacOffset = 21;  // 3 + kind + version + nonce
constexpr std::size_t kMacEnd = 53;
constexpr std::size_t kSealedFixed = 28;


bool Hkdf(ByteSpan salt, ByteSpan ikm, std::string_view info, Key32& out) {
    return sorvex_tools::HkdfSha256(salt, ikm, info, out);
}

// HMAC-SHA-256 under the label's key over prefix and the package without
// its MAC field and its base tag.
bool HandshakeMac(const Key32& master, std::string_view label, ByteSpan prefix, ByteSpan package, Key32& mac) {
    Key32 key{};
    if (!Hkdf({}, master, label, key)) return false;
    const ByteSpan tail = package.subspan(kMacEnd, package.size() - kMacEnd - kTagSize);
    const bool ok = sorvex_tools::HmacSha256(key, {prefix, package.first(kMacOffset), tail}, mac);
    sorvex_tools::Wipe(key.data(), key.size());
    return ok;
}

std::string Verdict(bool ok) { return ok ? "verifies" : "does not verify"; }

// Without branching on the bytes, as a tag comparison should be.
bool Same(ByteSpan a, ByteSpan b) {
    if (a.size() != b.size()) return false;
    std::uint8_t d = 0;
    for (std::size_t i = 0; i < a.size(); ++i) d = static_cast<std::uint8_t>(d | (a[i] ^ b[i]));
    return d == 0;
}

} // namespace

const char* KindName(ProfileExtension::Kind kind) {
    switch (kind) {
    case ProfileExtension::Kind::Offer: return "offer (hardened profile, version 1)";
    case ProfileExtension::Kind::Acceptance: return "acceptance (hardened profile, version 1)";
    case ProfileExtension::Kind::Sealed: return "sealed data (hardened profile)";
    }
    return "";
}

std::optional<ProfileExtension> FindProfileExtension(const PackageView& view) {
    if (!view.Extension || !view.Type) return std::nullopt;
    const Bytes& e = *view.Extension;
    if (view.IsRequest() && e.size() == kHandshakeExtension && (e[0] == 0x01 || e[0] == 0x02) && e[1] == 1)
        return ProfileExtension{e[0] == 0x01 ? ProfileExtension::Kind::Offer : ProfileExtension::Kind::Acceptance,
                                Bytes(e.begin() + 2, e.begin() + 18), Bytes(e.begin() + 18, e.end())};
    if (view.IsData() && e.size() == kSealedExtension && e[0] == 0x03)
        return ProfileExtension{ProfileExtension::Kind::Sealed, {}, Bytes(e.begin() + 1, e.end())};
    return std::nullopt;
}

ProfileCheck CheckProfile(ByteSpan input, const PackageView& view, const ProfileExtension& extension,
                          const ProfileInputs& inputs) {
    ProfileCheck c;
    const ByteSpan package = input.first(*view.PackageLength);
    if (extension.What != ProfileExtension::Kind::Sealed) {
        if (!inputs.MasterKey) {
            c.Missing = "the MAC is keyed from the master key: give --master-key";
            return c;
        }
        const bool offer = extension.What == ProfileExtension::Kind::Offer;
        Key32 requestHash{};
        if (!offer) {
            if (!inputs.Request) {
                c.Missing = "the acceptance MAC covers the request it answers: give --request FILE";
                return c;
            }
            if (!sorvex_tools::Sha256({*inputs.Request}, requestHash)) return c;
        }
        Key32 mac{};
        if (!HandshakeMac(*inputs.MasterKey, offer ? "sorvex hardened 1 offer mac" : "sorvex hardened 1 accept mac",
                          offer ? ByteSpan() : ByteSpan(requestHash), package, mac))
            return c;
        c.Verified = Same(mac, extension.Mac);
        c.Lines.push_back({offer ? "offer MAC" : "acceptance MAC", Verdict(c.Verified)});
        return c;
    }

    if (!inputs.MasterKey || !inputs.SessionKey || !inputs.ClientNonce || !inputs.ServerNonce || !inputs.Sender) {
        c.Missing = "a sealed body is under the key of its direction: give --master-key, --session-key, "
                    "--client-nonce, --server-nonce and --from";
        return c;
    }
    Bytes ikm(inputs.SessionKey->begin(), inputs.SessionKey->end());
    ikm.insert(ikm.end(), inputs.MasterKey->begin(), inputs.MasterKey->end());
    Bytes salt(*inputs.ClientNonce);
    salt.insert(salt.end(), inputs.ServerNonce->begin(), inputs.ServerNonce->end());
    const bool fromClient = *inputs.Sender == Role::Client;
    Key32 key{};
    if (!Hkdf(salt, ikm, fromClient ? "sorvex hardened 1 client to server" : "sorvex hardened 1 server to client", key))
        return c;
    c.Lines.push_back({"direction key", ToHex(key) + (fromClient ? " (client to server)" : " (server to client)")});

    std::uint8_t nonce[12] = {};
    for (int i = 0; i < 4; ++i) nonce[i] = static_cast<std::uint8_t>(*view.Sequence >> (8 * i));
    Bytes aad(package.begin(), package.begin() + 4);
    aad.insert(aad.end(), package.begin() + 20, package.begin() + kSealedFixed);
    Bytes body(*view.BodyLength);
    c.Verified = sorvex_tools::ChaChaPolyOpen(key, nonce, aad, package.subspan(kSealedFixed, *view.BodyLength),
                                              extension.Mac, body);
    c.Lines.push_back({"Poly1305 tag", Verdict(c.Verified)});
    if (c.Verified) c.Body = std::move(body);
    return c;
}

} // namespace sorvex::inspect
