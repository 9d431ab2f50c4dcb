// SPDX-License-Identifier: Apache-2.0
#include "profile_check.h"

#include "tool_crypto.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string_view>

namespace sorvex::inspect {
namespace {

// Kind 1, version 1, nonce 16 and MAC 32 make 50. The version 2 acceptance fills the same 50 bytes
// with a 32-byte x(F) and a 16-byte MAC.
constexpr std::size_t kHandshakeExtension = 50;
// One kind byte and the 16-byte Poly1305 tag.
constexpr std::size_t kSealedExtension = 17;
constexpr std::size_t kMacOffset = 21;  // 3 + kind + version + nonce
// 21 + 32, the end of the MAC and also of the whole extension (3 + 50), so the body length field
// starts here.
constexpr std::size_t kMacEnd = 53;
// The 11 header bytes and the 17 of the extension; the encrypted body starts here.
constexpr std::size_t kSealedFixed = 28;
constexpr std::size_t kAcceptanceV2MacOffset = 37;  // 3 + kind + version + x(F)
constexpr std::size_t kAcceptanceV2MacSize = 16;
constexpr std::size_t kMarkSize = 8;

constexpr std::uint8_t kKindOffer = 0x01;
constexpr std::uint8_t kKindAcceptance = 0x02;
constexpr std::uint8_t kKindSealed = 0x03;
// The two phase kinds must stay consecutive: FindProfileExtension gets the phase by subtracting
// this value, so 0x05 gives phase 1.
constexpr std::uint8_t kKindSealedPhase0 = 0x04;
constexpr std::uint8_t kKindSealedPhase1 = 0x05;

// Completes a sentence begun by the caller, in CheckAcceptanceV2 and in CheckProfile, so it starts
// in the middle of one.
constexpr const char* kForwardSecrecy =
    "from the ephemeral keys' shared secrets (ee, se), which both ends wipe once the handshake "
    "is done: no key this tool can be given checks it (forward secrecy)";

constexpr const char* kRequestUnopened =
    "not compared: the request given does not verify under the master key";

bool Hkdf(ByteSpan salt, ByteSpan ikm, std::string_view info, Key32& out) {
    return sorvex_tools::HkdfSha256(salt, ikm, info, out);
}

// HMAC-SHA-256 under the label's key over prefix and the package without
// its MAC field and its base tag.
bool HandshakeMac(const Key32& master, std::string_view label, ByteSpan prefix, ByteSpan package, Key32& mac) {
    Key32 key{};
    if (!Hkdf({}, master, label, key)) return false;
    // From the body length field up to the base tag. An offer with an empty body is 134 + 50 + 32
    // = 216 bytes long, which leaves 216 - 53 - 32 = 131 here. The package must be whole, or the
    // subtraction could wrap.
    const ByteSpan tail = package.subspan(kMacEnd, package.size() - kMacEnd - kTagSize);
    // The prefix is empty for an offer and the hash of the answered request for an acceptance. The
    // label gives each of the two its own key.
    const bool ok = sorvex_tools::HmacSha256(key, {prefix, package.first(kMacOffset), tail}, mac);
    sorvex_tools::Wipe(key.data(), key.size());
    return ok;
}

std::string Verdict(bool ok) { return ok ? "verifies" : "does not verify"; }

// Without branching on the bytes, as a tag comparison should be.
bool Same(ByteSpan a, ByteSpan b) {
    if (a.size() != b.size()) return false;
    std::uint8_t d = 0;
    // Every differing bit is collected in d, so the loop runs to the end wherever the first
    // difference lies.
    for (std::size_t i = 0; i < a.size(); ++i) d = static_cast<std::uint8_t>(d | (a[i] ^ b[i]));
    return d == 0;
}

// The first 8 bytes of HMAC(K_mark, T), K_mark from the master key.
bool ComputeMark(const Key32& master, ByteSpan timestamp, Key32& mark) {
    Key32 key{};
    // A failed derivation skips the HMAC, and the key is wiped either way. The full 32 bytes are
    // left in mark; the caller cuts them to kMarkSize.
    const bool ok = Hkdf({}, master, "sorvex hardened 2 mark", key) && sorvex_tools::HmacSha256(key, {timestamp}, mark);
    sorvex_tools::Wipe(key.data(), key.size());
    return ok;
}

// S*: from the session key the request carries, the master key and the
// hash of the request from its body length field on (what stripping its
// offer leaves as it was).
bool SentinelKey(const Key32& master, const Key32& carried, ByteSpan request, Key32& out) {
    // The first test makes request[2] readable, the second makes sure the extension it announces
    // is inside the request: with 50 extension bytes at least 53 are needed.
    if (request.size() < 3 || request.size() < 3 + std::size_t{request[2]}) return false;
    Key32 stripped{};
    // The hash starts at offset 53 for a request with a 50-byte offer and at 3 for one without an
    // extension. The extension length byte and the extension stay out of it, so both forms are
    // hashed from the same field on.
    if (!sorvex_tools::Sha256({request.subspan(3 + std::size_t{request[2]})}, stripped)) return false;
    // The order is part of the derivation: the carried key first, then the master key. Swapped,
    // they would give another S*.
    Bytes ikm(carried.begin(), carried.end());
    ikm.insert(ikm.end(), master.begin(), master.end());
    const bool ok = Hkdf(stripped, ikm, "sorvex hardened 2 sentinel", out);
    sorvex_tools::Wipe(ikm.data(), ikm.size());
    return ok;
}

void CheckOffer(ByteSpan package, const ProfileExtension& e, const Key32& master, ProfileCheck& c) {
    Key32 mac{};
    // When a primitive fails, the check ends with Verified false and no line, so no verdict is
    // printed that was not computed.
    if (!HandshakeMac(master, "sorvex hardened 1 offer mac", {}, package, mac)) return;
    c.Verified = Same(mac, e.Mac);
    c.Lines.push_back({"offer MAC", Verdict(c.Verified)});
    Key32 mark{};
    if (!ComputeMark(master, ByteSpan(e.Nonce).first(8), mark)) return;
    // The mark is compared whatever the MAC gave, and it does not change Verified: it tells the
    // offer's version, not whether the offer is intact. Mark stays empty when it could not be
    // computed.
    c.Mark = Same(ByteSpan(mark).first(kMarkSize), OfferMark(e));
    c.Lines.push_back({"mark check", *c.Mark ? "verifies: a version 2 offer (T is the client's clock)"
                                       : "does not verify: a version 1 offer (its nonce is random)"});
}

void CheckAcceptanceV2(const ProfileExtension&, const ProfileInputs& inputs, ProfileCheck& c) {
    // Set before anything else so that every early return below carries the reason. It also stays
    // when the sentinel key matches, since the MAC itself is still unchecked; only a mismatch
    // clears it.
    c.Missing = std::string("the version 2 acceptance MAC is keyed ") + kForwardSecrecy;
    // The master key is not tested here because CheckProfile has already returned without one.
    if (!inputs.Request || !inputs.SessionKey) {
        c.Lines.push_back({"carried key", "not checked: give --request FILE, the offer it answers, to check that it "
                                          "carries the offer's sentinel key"});
        return;
    }
    if (!inputs.Request->CarriedKey) {
        c.Lines.push_back({"carried key", kRequestUnopened});
        return;
    }
    Key32 sentinel{};
    if (!SentinelKey(*inputs.MasterKey, *inputs.Request->CarriedKey, inputs.Request->Whole, sentinel)) return;
    if (Same(sentinel, *inputs.SessionKey)) {
        // Verified here speaks of the carried key alone. Missing remains set beside it, and the
        // JSON report gives Missing precedence.
        c.Verified = true;
        c.Lines.push_back({"carried key", "the sentinel key S* of the request given, as a version 2 acceptance carries"});
    } else {
        // Refused by the client before its MAC: the first failing check decides.
        c.Missing.reset();
        c.Lines.push_back({"carried key", "not the sentinel key S* of the request given: a client refuses the "
                                          "acceptance (library result 9)"});
    }
    sorvex_tools::Wipe(sentinel.data(), sentinel.size());
}

} // namespace

std::string KindName(const ProfileExtension& e) {
    switch (e.What) {
    case ProfileExtension::Kind::Offer: return "offer (hardened profile)";
    case ProfileExtension::Kind::Acceptance:
        return "acceptance (hardened profile, version " + std::to_string(e.Version) + ")";
    case ProfileExtension::Kind::Sealed:
        return e.Phase ? "sealed data (hardened profile, version 2, key phase " + std::to_string(*e.Phase) + ")"
                       : std::string("sealed data (hardened profile, version 1)");
    }
    return "";
}

std::optional<ProfileExtension> FindProfileExtension(const PackageView& view) {
    if (!view.Extension || !view.Type) return std::nullopt;
    const Bytes& e = *view.Extension;
    // Copies the half-open range from..to, so part(2, 18) is the 16-byte nonce. The length checks
    // below come before any use, which keeps the offsets inside the extension.
    const auto part = [&e](std::size_t from, std::size_t to) {
        return Bytes(e.begin() + static_cast<std::ptrdiff_t>(from), e.begin() + static_cast<std::ptrdiff_t>(to));
    };
    // The length must match exactly. An extension of another length, kind or version gives no
    // result instead of a partly filled one.
    if (view.IsRequest() && e.size() == kHandshakeExtension) {
        // Version 2 writes its offer as version 1; only its acceptance says 2.
        if ((e[0] == kKindOffer || e[0] == kKindAcceptance) && e[1] == 1)
            return ProfileExtension{e[0] == kKindOffer ? ProfileExtension::Kind::Offer
                                                       : ProfileExtension::Kind::Acceptance,
                                    1, std::nullopt, part(2, 18), {}, part(18, e.size())};
        // Both acceptance layouts are 50 bytes long, so the version byte is what separates them:
        // here x(F) takes bytes 2 to 33 and the MAC the last 16.
        if (e[0] == kKindAcceptance && e[1] == 2)
            return ProfileExtension{ProfileExtension::Kind::Acceptance, 2, std::nullopt, {}, part(2, 34),
                                    part(34, e.size())};
    }
    if (view.IsData() && e.size() == kSealedExtension) {
        if (e[0] == kKindSealed)
            return ProfileExtension{ProfileExtension::Kind::Sealed, 1, std::nullopt, {}, {}, part(1, e.size())};
        if (e[0] == kKindSealedPhase0 || e[0] == kKindSealedPhase1)
            return ProfileExtension{ProfileExtension::Kind::Sealed, 2,
                                    static_cast<std::uint8_t>(e[0] - kKindSealedPhase0), {}, {}, part(1, e.size())};
    }
    return std::nullopt;
}

std::uint64_t OfferTimestamp(const ProfileExtension& offer) {
    std::uint64_t t = 0;
    // Most significant byte first: six zero bytes followed by 01 02 give 258. The nonce must hold
    // at least 8 bytes, which an offer's 16 do.
    for (std::size_t i = 0; i < 8; ++i) t = (t << 8) | offer.Nonce[i];
    return t;
}

ByteSpan OfferMark(const ProfileExtension& offer) { return ByteSpan(offer.Nonce).subspan(8, kMarkSize); }

std::string UtcTime(std::uint64_t nanoseconds) {
    using namespace std::chrono;
    // Even the largest 64-bit count is about 18.4 billion seconds, so the cast cannot overflow and
    // the year stays within four digits (2554 at most).
    const sys_seconds at{seconds{static_cast<std::int64_t>(nanoseconds / 1000000000u)}};
    const auto day = floor<days>(at);
    const year_month_day date{day};
    // What is left after the whole days: 90061000000001 ns is 90061 s, or one day and 3661 s, and
    // prints as 1970-01-02 01:01:01.000000001 UTC.
    const hh_mm_ss time{at - day};
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02u-%02u %02ld:%02ld:%02ld.%09lu UTC", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  static_cast<long>(time.hours().count()), static_cast<long>(time.minutes().count()),
                  static_cast<long>(time.seconds().count()), static_cast<unsigned long>(nanoseconds % 1000000000u));
    return text;
}

ProfileCheck CheckProfile(ByteSpan input, const PackageView& view, const ProfileExtension& extension,
                          const ProfileInputs& inputs) {
    ProfileCheck c;
    // Needs a view with PackageLength set and an input at least that long. Trailing bytes are cut
    // off here, because HandshakeMac finds the base tag by counting back from the end.
    const ByteSpan package = input.first(*view.PackageLength);
    if (extension.What != ProfileExtension::Kind::Sealed) {
        if (!inputs.MasterKey) {
            c.Missing = "the MAC is keyed from the master key: give --master-key";
            return c;
        }
        if (extension.What == ProfileExtension::Kind::Offer) {
            CheckOffer(package, extension, *inputs.MasterKey, c);
            return c;
        }
        if (extension.Version == 2) {
            CheckAcceptanceV2(extension, inputs, c);
            return c;
        }
        if (!inputs.Request) {
            c.Missing = "the acceptance MAC covers the request it answers: give --request FILE";
            return c;
        }
        // The request's hash goes into the MAC ahead of the acceptance, so an acceptance checked
        // against a different request does not verify. If either step fails, the result carries no
        // line and Verified stays false.
        Key32 requestHash{};
        Key32 mac{};
        if (!sorvex_tools::Sha256({inputs.Request->Whole}, requestHash) ||
            !HandshakeMac(*inputs.MasterKey, "sorvex hardened 1 accept mac", requestHash, package, mac))
            return c;
        c.Verified = Same(mac, extension.Mac);
        c.Lines.push_back({"acceptance MAC", Verdict(c.Verified)});
        return c;
    }

    // Returned before the inputs are looked at, since no combination of them leads to a version 2
    // data key.
    if (extension.Version == 2) {
        c.Missing = std::string("a version 2 data package's body and Poly1305 tag are under a data key derived ") +
                    kForwardSecrecy;
        return c;
    }
    // All five take part in the key: the two keys form the input key material, the two nonces the
    // salt, and the sender picks the label.
    if (!inputs.MasterKey || !inputs.SessionKey || !inputs.ClientNonce || !inputs.ServerNonce || !inputs.Sender) {
        c.Missing = "a sealed body is under the key of its direction: give --master-key, --session-key, "
                    "--client-nonce, --server-nonce and --from";
        return c;
    }
    // Session key then master key, and below client nonce then server nonce. Both orders are fixed
    // by the derivation, so changing either gives a key under which the tag fails.
    Bytes ikm(inputs.SessionKey->begin(), inputs.SessionKey->end());
    ikm.insert(ikm.end(), inputs.MasterKey->begin(), inputs.MasterKey->end());
    Bytes salt(*inputs.ClientNonce);
    salt.insert(salt.end(), inputs.ServerNonce->begin(), inputs.ServerNonce->end());
    const bool fromClient = *inputs.Sender == Role::Client;
    Key32 key{};
    // The directions differ in the label alone. Naming the wrong sender still yields a key, and
    // shows up as a tag that does not verify.
    if (!Hkdf(salt, ikm, fromClient ? "sorvex hardened 1 client to server" : "sorvex hardened 1 server to client", key))
        return c;
    c.Lines.push_back({"direction key", ToHex(key) + (fromClient ? " (client to server)" : " (server to client)")});

    std::uint8_t nonce[12] = {};
    // The sequence number goes in least significant byte first, although the header carries it
    // big-endian: 258 becomes 02 01 00 00, followed by eight zero bytes.
    for (int i = 0; i < 4; ++i) nonce[i] = static_cast<std::uint8_t>(*view.Sequence >> (8 * i));
    // The associated data is the header without the tag: bytes 0 to 3 (start marker, type,
    // extension length, kind) and 20 to 27 (body length, type bytes, sequence), 12 in all. Bytes 4
    // to 19 are the tag itself and cannot cover themselves.
    Bytes aad(package.begin(), package.begin() + 4);
    aad.insert(aad.end(), package.begin() + 20, package.begin() + kSealedFixed);
    // Sized to the body length because this cipher's plaintext is as long as its ciphertext.
    Bytes body(*view.BodyLength);
    c.Verified = sorvex_tools::ChaChaPolyOpen(key, nonce, aad, package.subspan(kSealedFixed, *view.BodyLength),
                                              extension.Mac, body);
    c.Lines.push_back({"Poly1305 tag", Verdict(c.Verified)});
    // Handed out only after the tag has verified, so a set Body implies Verified.
    if (c.Verified) c.Body = std::move(body);
    return c;
}

std::optional<SentinelCheck> CheckSentinel(const Key32& masterKey, const Key32& updateKey,
                                           const AnsweredRequest& request) {
    SentinelCheck s;
    if (!request.CarriedKey) {
        s.Carried = CarriedKey::NotCompared;
        s.Text = kRequestUnopened;
        return s;
    }
    Key32 sentinel{};
    // An empty result means the derivation failed. That differs from NotCompared, where the
    // request did not open and there was no key to compare.
    if (!SentinelKey(masterKey, *request.CarriedKey, request.Whole, sentinel)) return std::nullopt;
    if (Same(updateKey, sentinel)) {
        s.Carried = CarriedKey::Sentinel;
        // A matching S* counts as a stripped offer only if the request given did carry one.
        // Without an offer in it, the same match just shows that the server offers.
        s.StrippedOffer = request.Offered;
        s.Text = request.Offered
                     ? "the sentinel key S* of the offer given: stripped offer detected (the server, which offers, "
                       "read the request without it; an offering client refuses this update with library result 31)"
                     : "the sentinel key S* of the request given: the server offers and read a request without an "
                       "offer (a base client runs base under this key)";
    } else if (Same(updateKey, *request.CarriedKey)) {
        s.Carried = CarriedKey::RequestKey;
        s.Text = "the session key of the request given (the server did not offer)";
    } else {
        // Carried keeps its default, Other.
        s.Text = "neither the request's session key nor its sentinel key: the update answers another request";
    }
    sorvex_tools::Wipe(sentinel.data(), sentinel.size());
    return s;
}

} // namespace sorvex::inspect
