// SPDX-License-Identifier: Apache-2.0
// The builds of every package kind. Each writes its package once, in order,
// through the one header writer and a ByteWriter, extension included (the
// extension's slot is reserved where it stands and filled once the rest is
// written), and each is verify-then-commit like the receptions: a request
// is built in a buffer of its own from copies of its keys, with everything
// the commit needs prepared, and only then are the output, the Session and
// the profile state written.
#include "package.h"

#include "core/fault.h"
#include "crypto/random.h"
#include "crypto/crypto.h"
#include "frame.h"
#include "hardened_frame.h"
#include "hardened_v2_schedule.h"
#include "core/clock.h"
#include "keys/key_der.h"
#include "keys/key_pair.h"
#include "keys/master_key_source.h"
#include "keys/server_key_table.h"
#include "profile_step.h"
#include "request_package.h"

#include <cstring>

namespace sorvex_impl {
namespace {

// The tag of a package whose parts are written, through the Session's own
// HMAC state for tagKey.
Result WriteTag(Session& session, const std::uint8_t* tagKey, const PackageParts& parts, MutableBytes tag) noexcept {
    const HmacKey* hmac = nullptr;
    if (Result r = TagHmacFor(session, tagKey, hmac); r != Sorvex_Ok) return r;
    std::uint8_t computed[kTagSize];
    if (Result r = ComputePackageTag(*hmac, parts.Fixed, parts.Body, computed); r != Sorvex_Ok) return r;
    std::memcpy(tag.data(), computed, kTagSize);
    return Sorvex_Ok;
}

// ---- Requests ------------------------------------------------------------

// What a request build writes. The keys are copies: the caller's may be
// the Session's own fields, which change only at the commit.
struct RequestBuild {
    BuildKind Kind = BuildKind::Request;
    std::uint8_t KeyId = 0;
    const std::uint8_t* SenderPublicKey = nullptr; // 91 bytes
    SecretKey Master;
    SecretKey SessionKey;
    Bytes Payload;
    const std::uint8_t* Nonce = nullptr; // offer, acceptance: 16 bytes; version 2 acceptance: x(F), 32 bytes
    const crypto::Scalar* Ephemeral = nullptr; // version 2 offer: e, kept for the acceptance
    const crypto::Point* EphemeralPoint = nullptr; // and E
    const V2Keys* V2 = nullptr;                // version 2 acceptance: its MAC key and the data keys
};

ExtensionKind ExtensionOf(BuildKind kind) noexcept {
    switch (kind) {
    case BuildKind::Offer:
    case BuildKind::OfferV2: return ExtensionKind::Offer;
    case BuildKind::Acceptance: return ExtensionKind::Acceptance;
    case BuildKind::AcceptanceV2: return ExtensionKind::AcceptanceV2;
    default: return ExtensionKind::None;
    }
}

// Writes the request into built (exactly its size): header with the
// extension's MAC slot, the carried session key, the sender public key,
// the body, then the MAC and the base tag over what stands before them.
Result WriteRequest(Session& session, const RequestBuild& b, MutableBytes built) noexcept {
    const ExtensionKind extension = ExtensionOf(b.Kind);
    ByteWriter writer(built);
    const HeaderSlot mac = WriteHeader(writer, {kTypeRequest, extension, b.Nonce,
                                                static_cast<std::uint16_t>(b.Payload.size()), kFormatMarker, b.KeyId,
                                                kRequestSequence});
    const MutableBytes carried = writer.reserve(kKeySize);
    writer.put(Bytes(b.SenderPublicKey, kPublicKeySize));
    PackageParts parts;
    parts.Fixed = writer.written();
    const MutableBytes body = writer.reserve(b.Payload.size());
    const MutableBytes tag = writer.reserve(kTagSize);
    if (!writer.ok() || writer.remaining() != 0) return Sorvex_ErrInvalidParam;
    parts.Body = body;
    SplitAtSlot(mac.Offset, mac.Slot.size(), parts);

    if (Result r = EncryptCarriedSessionKey(b.Master.data(), b.SessionKey.data(), carried.data()); r != Sorvex_Ok)
        return r;
    if (!b.Payload.empty())
        if (Result r = CryptPackageBody(b.SessionKey.data(), kRequestSequence, b.Payload, body.data()); r != Sorvex_Ok)
            return r;
    if (extension == ExtensionKind::AcceptanceV2) {
        // Over every byte but the MAC field and the base tag, which is not written yet.
        if (Result r = AcceptanceV2Mac(b.V2->AcceptanceMac.data(), Bytes(built), mac.Slot.data()); r != Sorvex_Ok)
            return r;
    } else if (extension != ExtensionKind::None) {
        const bool offer = extension == ExtensionKind::Offer;
        if (Result r = HandshakeMac(b.Master.data(), offer ? kLabelOffer : kLabelAcceptance,
                                    offer ? Bytes() : Bytes(session.Hardened.RequestHash), parts, mac.Slot.data());
            r != Sorvex_Ok)
            return r;
    }
    return WriteTag(session, b.Master.data(), parts, tag);
}

// Builds, prepares and only then commits: out, the Session's keys, the
// profile state.
Result BuildRequest(Session& session, const RequestBuild& b, std::uint8_t* out, std::uint32_t* outLength) noexcept {
    const std::size_t length = kRequestOverhead + ExtensionSize(ExtensionOf(b.Kind)) + b.Payload.size();
    Secret<kRequestOverhead + kMaxProfileExtension + kMaxRequestPayload> built;
    const MutableBytes package(built.data(), length);
    if (Result r = WriteRequest(session, b, package); r != Sorvex_Ok) return r;

    HardenedState& state = session.Hardened;
    std::array<std::uint8_t, kRequestHashSize> requestHash{};
    std::array<std::uint8_t, kRequestHashSize> strippedHash{};
    HardenedKeys keys;
    const bool offer = b.Kind == BuildKind::Offer || b.Kind == BuildKind::OfferV2;
    if (offer) {
        if (Result r = InjectedFailure(FaultPoint::Kdf, Sorvex_ErrTagCompute); r != Sorvex_Ok) return r;
        if (Result r = crypto::Sha256Of({Bytes(package)}, requestHash.data()); r != Sorvex_Ok) return r;
        // What the client recognises the sentinel key of its offer by.
        if (Result r = StrippedRequestHash(Bytes(package), strippedHash.data()); r != Sorvex_Ok) return r;
    } else if (b.Kind == BuildKind::Acceptance) {
        if (Result r = PrepareHardened(false, b.SessionKey.data(), b.Master.data(), Bytes(state.ClientNonce.Bytes),
                                       Bytes(b.Nonce, kHandshakeNonceSize), keys);
            r != Sorvex_Ok)
            return r;
    } else if (b.Kind == BuildKind::AcceptanceV2) {
        if (Result r = PrepareRekeyWindow(session); r != Sorvex_Ok) return r;
        if (Result r = PrepareHardenedV2(false, *b.V2, keys); r != Sorvex_Ok) return r;
    }

    // Nothing below can fail. Rekeying in place (a version 2 offer from a
    // running client, the server's answer to one) keeps the running keys
    // and the Session's key pair and session key: only the data keys change.
    const bool rekey = (b.Kind == BuildKind::OfferV2 && CanRekey(state)) || state.Rekeying;
    std::memcpy(out, package.data(), length);
    *outLength = static_cast<std::uint32_t>(length);
    if (!rekey) {
        std::memmove(session.MasterKey.data(), b.Master.data(), kKeySize);
        StoreSessionEncKey(session, b.SessionKey.data());
    }
    switch (b.Kind) {
    case BuildKind::Request:
        if (state.Stage != HardenedStage::None) ForgetHandshake(state);
        break;
    case BuildKind::Offer:
    case BuildKind::OfferV2:
        if (rekey) {
            state.Rekeying = true;
            std::memcpy(state.ClientNonce.data(), b.Nonce, kHandshakeNonceSize);
            state.RequestHash = requestHash;
            state.StrippedHash = strippedHash;
            std::memcpy(state.HandshakeMasterKey.data(), b.Master.data(), kKeySize);
            std::memcpy(state.HandshakeSessionKey.data(), b.SessionKey.data(), kKeySize);
            std::memcpy(state.Ephemeral.data(), b.Ephemeral->data(), crypto::kScalarSize);
            state.EphemeralPoint = *b.EphemeralPoint;
            break;
        }
        ForgetHandshake(state);
        state.RequestHash = requestHash;
        state.StrippedHash = strippedHash;
        std::memcpy(state.ClientNonce.data(), b.Nonce, kHandshakeNonceSize);
        std::memcpy(state.HandshakeMasterKey.data(), b.Master.data(), kKeySize);
        std::memcpy(state.HandshakeSessionKey.data(), b.SessionKey.data(), kKeySize);
        state.Version = kHardenedV1;
        if (b.Kind == BuildKind::OfferV2) {
            std::memcpy(state.Ephemeral.data(), b.Ephemeral->data(), crypto::kScalarSize);
            state.EphemeralPoint = *b.EphemeralPoint;
            state.Version = kHardenedV2;
        }
        state.Stage = HardenedStage::Offered;
        break;
    case BuildKind::Acceptance: InstallHardened(session, keys, kHardenedV1); break;
    case BuildKind::AcceptanceV2: InstallHardened(session, keys, kHardenedV2); break;
    // The sentinel key is now the Session's session key: a second update
    // carries it as it is.
    case BuildKind::SentinelUpdate: state.SentinelDue = false; break;
    default: break;
    }
    return Sorvex_Ok;
}

// The request export's build once its checks have passed.
Result BuildRequestOf(Session& session, BuildKind kind, std::uint8_t keyId,
                      const std::uint8_t* masterKey, const std::uint8_t* sessionKey, const std::uint8_t* payload,
                      std::uint16_t payloadLength, const std::uint8_t* nonce, std::uint8_t* out,
                      std::uint32_t* outLength, const crypto::Scalar* ephemeral = nullptr,
                      const crypto::Point* ephemeralPoint = nullptr) noexcept {
    std::array<std::uint8_t, kKeyBufferSize> sender;
    CopyOwnPublicKey(sender);
    RequestBuild b;
    b.Kind = kind;
    b.KeyId = keyId;
    b.SenderPublicKey = sender.data();
    std::memcpy(b.Master.data(), masterKey, kKeySize);
    std::memcpy(b.SessionKey.data(), sessionKey, kKeySize);
    if (payloadLength != 0) b.Payload = Bytes(payload, payloadLength);
    b.Nonce = nonce;
    b.Ephemeral = ephemeral;
    b.EphemeralPoint = ephemeralPoint;
    return BuildRequest(session, b, out, outLength);
}

// Server, a version 2 acceptance: f drawn, ee = x(f * lift(x(E))) and
// se = x(f * C), the key schedule; f is wiped when this returns.
Result ServerV2Keys(const Session& session, const std::uint8_t* peerPublicKey, const std::uint8_t* master,
                    std::uint8_t* serverEphemeralX, V2Keys& keys) noexcept {
    crypto::Point client{};
    if (Result r = ReadPublicKeyPoint(peerPublicKey, client); r != Sorvex_Ok) return r;
    crypto::Scalar f;
    crypto::Point F{};
    if (Result r = DrawEphemeral(f, F); r != Sorvex_Ok) return r;
    std::shared_ptr<crypto::PrivateKey> own;
    if (Result r = crypto::ImportKeyPair(f, F, own); r != Sorvex_Ok) return r;
    SecretKey ee;
    SecretKey se;
    if (Result r = InjectedFailure(FaultPoint::Ecdh, Sorvex_ErrEcdh); r != Sorvex_Ok) return r;
    if (Result r = crypto::Derive(*own, session.Hardened.PeerEphemeral, ee.data()); r != Sorvex_Ok) return r;
    if (Result r = crypto::Derive(*own, client, se.data()); r != Sorvex_Ok) return r;
    if (Result r = DeriveV2Keys(master, ee.data(), se.data(), session.Hardened.RequestHash.data(), keys);
        r != Sorvex_Ok)
        return r;
    std::memcpy(serverEphemeralX, F.data() + 1, kKeySize);
    return Sorvex_Ok;
}

// The update's sender public key and master key, by role: Ok with
// sender empty when the role has none.
Result UpdateKeys(LibraryContext& ctx, std::uint32_t role, std::uint8_t keyId, const std::uint8_t* peerPublicKey,
                  std::array<std::uint8_t, kKeyBufferSize>& sender, SecretKey& master, bool& hasRole) noexcept {
    hasRole = true;
    if (role == kRoleClient) {
        CopyOwnPublicKey(sender);
        return ClientMasterKey(ctx, peerPublicKey, master.data());
    }
    if (role == kRoleServer) {
        if (!CopyServerPublicKey(keyId, sender)) return Sorvex_ErrNoServerKey;
        return ServerMasterKey(ctx, keyId, peerPublicKey, master.data());
    }
    hasRole = false;
    return Sorvex_Ok;
}

Result BuildUpdateOf(LibraryContext& ctx, Session& session, BuildKind kind, std::uint8_t keyId,
                     const std::uint8_t* peerPublicKey, const std::uint8_t* nonce, std::uint8_t* out,
                     std::uint32_t* outLength) noexcept {
    // The tag state, before the master key step may save into the cache.
    DataStatesForCall states(session);
    if (Result r = states.Made(); r != Sorvex_Ok) return r;
    std::array<std::uint8_t, kKeyBufferSize> sender{};
    RequestBuild b;
    bool hasRole = false;
    if (Result r = UpdateKeys(ctx, SessionRole(ctx, session), keyId, peerPublicKey, sender, b.Master, hasRole);
        r != Sorvex_Ok)
        return r;
    // No sender key and no master key exist for another role: a package
    // built from zeros could be read by nobody.
    if (!hasRole) return Sorvex_Ok;
    b.Kind = kind;
    b.KeyId = keyId;
    b.SenderPublicKey = sender.data();
    if (kind == BuildKind::SentinelUpdate || kind == BuildKind::AcceptanceV2) {
        // Carried instead of the request's session key: base readers take it
        // as theirs, an offering client recognises it. (A verified offer's
        // key is kept aside: a rekeying does not change the Session's.)
        const SecretKey& carried =
            kind == BuildKind::AcceptanceV2 ? session.Hardened.HandshakeSessionKey : session.SessionEncKey;
        if (Result r = InjectedFailure(FaultPoint::Kdf, Sorvex_ErrTagCompute); r != Sorvex_Ok) return r;
        if (Result r = SentinelKey(session.MasterKey.data(), carried.data(),
                                   session.Hardened.StrippedHash.data(), b.SessionKey.data());
            r != Sorvex_Ok)
            return r;
    } else {
        std::memcpy(b.SessionKey.data(), session.SessionEncKey.data(), kKeySize);
    }
    b.Nonce = nonce;
    V2Keys v2;
    std::uint8_t serverEphemeralX[kKeySize];
    if (kind == BuildKind::AcceptanceV2) {
        if (Result r = ServerV2Keys(session, peerPublicKey, b.Master.data(), serverEphemeralX, v2); r != Sorvex_Ok)
            return r;
        b.Nonce = serverEphemeralX;
        b.V2 = &v2;
    }
    const Result r = BuildRequest(session, b, out, outLength);
    if (r == Sorvex_Ok) states.Keep();
    return r;
}

} // namespace

// ---- Data packages -------------------------------------------------------

Result EncodeDataPackage(Session* session, const std::uint8_t* data, std::uint32_t dataLength,
                         std::uint8_t* package, std::uint32_t* packageLength) noexcept {
    if (session == nullptr || data == nullptr || package == nullptr || packageLength == nullptr ||
        dataLength == 0)
        return Sorvex_ErrInvalidParam;
    if (dataLength > kMaxDataLength) return Sorvex_ErrDataTooLong;
    const BuildStep step = PlanDataBuild(session->Hardened);
    if (step.Kind == BuildKind::Refuse) return step.Refusal;
    // All-zero keys that nobody chose protect nothing.
    if (!session->SessionKeySet) return Sorvex_ErrNoSessionKey;
    // Wrapping to 0 would reuse a body nonce under the same key. The number
    // is taken before anything can fail, so that it is never used twice.
    if (session->SendSequence == 0xFFFFFFFFu) return Sorvex_ErrSequenceExhausted;
    const std::uint32_t sequence = ++session->SendSequence;

    const bool sealed = step.Kind == BuildKind::SealedData;
    const ExtensionKind extension = sealed ? SealedKindOf(session->Hardened) : ExtensionKind::None;
    const std::size_t length = HeaderSize(extension) + dataLength + kTagSize;
    ByteWriter writer(MutableBytes(package, length));
    const HeaderSlot poly = WriteHeader(writer, {kTypeData, extension, nullptr,
                                                 static_cast<std::uint16_t>(dataLength), 0, 0, sequence});
    PackageParts parts;
    parts.Fixed = writer.written();
    const MutableBytes body = writer.reserve(dataLength);
    const MutableBytes tag = writer.reserve(kTagSize);
    if (!writer.ok()) return Sorvex_ErrInvalidParam;
    parts.Body = body;
    SplitAtSlot(poly.Offset, poly.Slot.size(), parts);

    const Bytes plain(data, dataLength);
    if (sealed) {
        const auto aad = SealedAad(parts);
        const auto nonce = SealedNonce(sequence);
        if (Result r = InjectedFailure(FaultPoint::Aead, Sorvex_ErrTagCompute); r != Sorvex_Ok) return r;
        if (Result r = crypto::AeadSeal(*session->Hardened.SendAead, nonce.data(), Bytes(aad), plain, body.data(),
                                        poly.Slot.data());
            r != Sorvex_Ok)
            return r;
    } else if (Result r = CryptSessionBody(*session, sequence, plain, body.data()); r != Sorvex_Ok) {
        return r;
    }
    // The base tag, over the fixed part with any Poly1305 tag in place.
    if (Result r = WriteTag(*session, DataTagKey(*session).data(), parts, tag); r != Sorvex_Ok) return r;
    *packageLength = static_cast<std::uint32_t>(length);
    return Sorvex_Ok;
}

// ---- Requests and updates ------------------------------------------------

Result EncodeRequestPackage(LibraryContext& ctx, Session* session, std::uint8_t keyId,
                            const std::uint8_t* masterKey, const std::uint8_t* sessionKey,
                            const std::uint8_t* payload, std::uint16_t payloadLength, std::uint8_t* out,
                            std::uint32_t* outLength) noexcept {
    // A length without bytes would announce a body that is never written.
    if (session == nullptr || masterKey == nullptr || sessionKey == nullptr || out == nullptr ||
        outLength == nullptr || (payload == nullptr && payloadLength != 0))
        return Sorvex_ErrInvalidParam;
    const std::uint32_t role = SessionRole(ctx, *session);
    if (role == kRoleServer) {
        // The table entry is only a check here; the request carries the own public key.
        if (!HasServerKey(keyId)) return Sorvex_ErrNoServerKey;
    } else if (role != kRoleClient) {
        return Sorvex_Ok;
    }
    if (payloadLength > kMaxRequestPayload) return Sorvex_ErrDataTooLong;

    const BuildStep step = PlanRequestBuild(session->Hardened, role);
    if (step.Kind == BuildKind::Refuse) return step.Refusal;
    Secret<kHandshakeNonceSize> nonce;
    if (step.Kind == BuildKind::Offer)
        if (Result r = DrawRandom(MutableBytes(nonce.Bytes)); r != Sorvex_Ok) return r;
    if (step.Kind != BuildKind::OfferV2)
        return BuildRequestOf(*session, step.Kind, keyId, masterKey, sessionKey, payload, payloadLength,
                              step.Kind == BuildKind::Offer ? nonce.data() : nullptr, out, outLength);
    // Version 2: e drawn, x(E) carried as the session key (the host's is
    // not used), the nonce field holds the clock's T and the mark.
    crypto::Scalar e;
    crypto::Point E{};
    if (Result r = DrawEphemeral(e, E); r != Sorvex_Ok) return r;
    if (Result r = OfferV2Nonce(masterKey, NextOfferTimestampNs(), nonce.data()); r != Sorvex_Ok) return r;
    return BuildRequestOf(*session, step.Kind, keyId, masterKey, E.data() + 1, payload, payloadLength, nonce.data(),
                          out, outLength, &e, &E);
}

// The context stays in the signature, as in every build: the own public key
// the offer carries no longer comes from it.
Result BuildOfferRequest(LibraryContext& /*ctx*/, Session& session, std::uint8_t keyId, const std::uint8_t* masterKey,
                         const std::uint8_t* sessionKey, const std::uint8_t* payload, std::uint16_t payloadLength,
                         const std::uint8_t* clientNonce, std::uint8_t* out, std::uint32_t* outLength) noexcept {
    return BuildRequestOf(session, BuildKind::Offer, keyId, masterKey, sessionKey, payload, payloadLength,
                          clientNonce, out, outLength);
}

Result UpdateRequestPackage(LibraryContext& ctx, Session* session, std::uint8_t keyId,
                            const std::uint8_t* peerPublicKey, std::uint8_t* out, std::uint32_t* outLength) noexcept {
    if (session == nullptr || peerPublicKey == nullptr || out == nullptr || outLength == nullptr)
        return Sorvex_ErrInvalidParam;
    // A server that rekeys opens data packages while its update is owed.
    if (session->LastPackageType != kTypeRequest && !session->Hardened.Rekeying) return Sorvex_Ok;
    const BuildStep step = PlanUpdateBuild(session->Hardened, SessionRole(ctx, *session));
    if (step.Kind == BuildKind::Refuse) return step.Refusal;
    Secret<kHandshakeNonceSize> nonce;
    if (step.Kind == BuildKind::Acceptance)
        if (Result r = DrawRandom(MutableBytes(nonce.Bytes)); r != Sorvex_Ok) return r;
    return BuildUpdateOf(ctx, *session, step.Kind, keyId, peerPublicKey,
                         step.Kind == BuildKind::Acceptance ? nonce.data() : nullptr, out, outLength);
}

Result BuildAcceptanceUpdate(LibraryContext& ctx, Session& session, std::uint8_t keyId,
                             const std::uint8_t* peerPublicKey, const std::uint8_t* serverNonce, std::uint8_t* out,
                             std::uint32_t* outLength) noexcept {
    return BuildUpdateOf(ctx, session, BuildKind::Acceptance, keyId, peerPublicKey, serverNonce, out, outLength);
}

} // namespace sorvex_impl
