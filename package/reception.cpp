// SPDX-License-Identifier: Apache-2.0
// The one reception pipeline. Every received package runs the same
// stages, whatever its kind and the Session's profile:
//   1. read the header once (the one header reader) and the package's parts;
//   2. ask the profile step what the package is (profile_step.h);
//   3. find the master key (requests);
//   4. verify: the base tag, then the offer's or acceptance's MAC or the
//      Poly1305 tag, then the carried session key;
//   5. prepare everything the commit needs (keyed body cipher, request
//      hash, data keys), so that nothing after it can fail;
//   6. commit: the output, the master key cache, the Session, the
//      profile state, in one place.
#include "package.h"

#include "core/fault.h"
#include "crypto/crypto.h"
#include "frame.h"
#include "hardened_frame.h"
#include "hardened_v2_schedule.h"
#include "keys/key_pair.h"
#include "keys/key_store.h"
#include "keys/master_key_source.h"
#include "keys/server_key_table.h"
#include "profile_step.h"
#include "request_package.h"

#include <array>
#include <cstring>

namespace sorvex_impl {
namespace {

struct Located {
    PackageHeader Header;
    PackageParts Parts;
    Bytes Whole; // every byte of the package, base tag included
};

// The tag of a package under tagKey, compared in constant time: Ok,
// ErrTagMismatch, or what stopped the computation.
Result CheckTag(const HmacKey& tagKey, const PackageParts& parts) noexcept {
    std::uint8_t tag[kTagSize];
    if (Result r = ComputePackageTag(tagKey, parts.Fixed, parts.Body, tag); r != Sorvex_Ok) return r;
    return EqualConstTime(tag, parts.Tag.data(), kTagSize) ? Sorvex_Ok : Sorvex_ErrTagMismatch;
}

Result CheckTag(const std::uint8_t* tagKey, const PackageParts& parts) noexcept {
    HmacKey hmac;
    if (Result r = HmacSetKey(hmac, Bytes(tagKey, kKeySize)); r != Sorvex_Ok) return r;
    return CheckTag(hmac, parts);
}

// ---- Data packages -------------------------------------------------------

// The plaintext of a sealed package being opened: left uninitialised,
// wiped over the bytes used when it dies.
struct Scratch {
    explicit Scratch(std::size_t used) noexcept : Used(used) {}
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    ~Scratch() { Wipe(Data, Used); }
    std::uint8_t* data() noexcept { return Data; }

    std::uint8_t Data[kMaxDataLength];
    std::size_t Used;
};

// The sealed extensions of the version the Session runs: version 1's, or
// either phase of version 2 (the AEAD tag decides under the receive key).
bool OpensSealed(const HardenedState& state, ExtensionKind kind) noexcept {
    if (state.Version == kHardenedV2) return kind == ExtensionKind::SealedPhase0 || kind == ExtensionKind::SealedPhase1;
    return kind == ExtensionKind::Sealed;
}

Result ReceiveData(Session& session, Handling how, const Located& package, std::uint8_t* out,
                   std::uint32_t* outLength) noexcept {
    const PackageHeader& header = package.Header;
    const PackageParts& parts = package.Parts;
    // A package without the sealed extension lacks the protection this
    // Session runs with.
    const bool sealed = how == Handling::SealedData;
    if (sealed && !OpensSealed(session.Hardened, header.Extension)) return Sorvex_ErrProfileRequired;
    // All-zero keys that nobody chose protect nothing.
    if (!session.SessionKeySet) return Sorvex_ErrNoSessionKey;

    // The base tag on every package, so that no byte that is sent goes
    // unchecked (the Poly1305 tag does not cover the base tag).
    const HmacKey* hmac = nullptr;
    if (Result r = TagHmacFor(session, DataTagKey(session).data(), hmac); r != Sorvex_Ok) return r;
    if (Result r = CheckTag(*hmac, parts); r != Sorvex_Ok) return r;

    // A sealed body is opened into a scratch that wipes itself: out is
    // written only once every check has passed.
    Scratch plain(sealed ? parts.Body.size() : 0);
    HardenedState& state = session.Hardened;
    PacketWindow* window = &session.Window;
    bool previous = false; // opened with the previous receive key of a rekeying
    if (sealed) {
        const auto aad = SealedAad(parts);
        const auto nonce = SealedNonce(header.Sequence);
        if (Result r = InjectedFailure(FaultPoint::Aead, Sorvex_ErrTagCompute); r != Sorvex_Ok) return r;
        const auto open = [&](bool withPrevious) {
            return crypto::AeadOpen(withPrevious ? *state.PreviousReceiveAead : *state.ReceiveAead, nonce.data(),
                                    Bytes(aad), parts.Body, header.Slot.data(), plain.data());
        };
        // The key the package's phase names, then the other one while it
        // is kept (a peer whose count of phases began anew).
        const std::uint8_t phase = header.Extension == ExtensionKind::SealedPhase1 ? 1 : 0;
        previous = state.PreviousKept && phase == state.PreviousPhase;
        Result r = open(previous);
        if (r == Sorvex_ErrTagMismatch && state.PreviousKept) {
            previous = !previous;
            r = open(previous);
        }
        if (r != Sorvex_Ok) return r;
        if (previous) window = &state.PreviousWindow;
    }

    // Only an authentic package may move the window; the body is decrypted
    // before it moves, so that a cipher that fails leaves it as it was.
    if (!WindowAllows(*window, header.Sequence)) return Sorvex_ErrReplayedPackage;
    if (sealed)
        std::memcpy(out, plain.data(), parts.Body.size());
    else if (Result r = CryptSessionBody(session, header.Sequence, parts.Body, out); r != Sorvex_Ok)
        return r;
    WindowAccept(*window, header.Sequence);
    // The new phase confirmed by its first package: the old key goes.
    if (sealed && !previous && state.PreviousKept) DropPreviousKeys(state);
    *outLength = header.BodyLength;
    return Sorvex_Ok;
}

// ---- Requests ------------------------------------------------------------

// The master key of a request, and where it came from.
struct FoundKey {
    SecretKey Master;
    MasterKeyOrigin Origin = MasterKeyOrigin::Cache;
    bool SamePeer = false; // server: a repeated request from the peer of the Session's key pair
};

Result FindMasterKey(LibraryContext& ctx, const Session& session, bool server, Handling how, const Located& package,
                     const ReceptionOutput& target, FoundKey& key) noexcept {
    const std::uint8_t* peer = package.Parts.SenderPublicKey.data();
    if (how == Handling::Acceptance || how == Handling::AcceptanceV2) {
        // The master key of the client's own offer: nothing is derived from
        // the public key the update carries.
        std::memcpy(key.Master.data(), session.Hardened.HandshakeMasterKey.data(), kKeySize);
        key.Origin = MasterKeyOrigin::Reuse;
        return Sorvex_Ok;
    }
    if (!server) {
        bool derived = false;
        const Result r = FindClientMasterKey(ctx, peer, key.Master.data(), derived);
        key.Origin = derived ? MasterKeyOrigin::Derived : MasterKeyOrigin::Cache;
        return r;
    }
    // A repeated request from the peer of the Session's key pair under the
    // same key id reuses the Session's master key; the cache is asked first.
    const std::uint8_t keyId = package.Header.KeyId;
    key.SamePeer = session.KeyPairSet == 1 && session.KeyId == keyId &&
                   EqualConstTime(target.PeerPublicKey, peer, kPublicKeySize);
    return FindServerMasterKey(ctx, keyId, peer, key.SamePeer ? session.MasterKey.data() : nullptr,
                               key.Master.data(), key.Origin);
}

// The offer's or acceptance's MAC; nothing to check for a base request.
Result CheckHandshakeMac(const Session& session, Handling how, const std::uint8_t* master,
                         const Located& package) noexcept {
    if (how != Handling::Offer && how != Handling::Acceptance) return Sorvex_Ok;
    const bool offer = how == Handling::Offer;
    std::uint8_t mac[kHandshakeMacSize];
    if (Result r = HandshakeMac(master, offer ? kLabelOffer : kLabelAcceptance,
                                offer ? Bytes() : Bytes(session.Hardened.RequestHash), package.Parts, mac);
        r != Sorvex_Ok)
        return r;
    return EqualConstTime(mac, package.Header.Slot.data(), kHandshakeMacSize) ? Sorvex_Ok : Sorvex_ErrTagMismatch;
}

// What a verified offer is: version 1, or version 2 with its timestamp and
// the client's ephemeral key lifted from the session key field.
struct OfferReading {
    std::uint8_t Version = kHardenedV1;
    std::uint64_t Timestamp = 0;
    crypto::Point PeerEphemeral{};
};

// Server, after the offer MAC and the carried key: the mark under the
// master key tells version 2; without it, version 1 unless the Session
// requires version 2 (31). A marked offer's x(E) must lift (22).
Result ReadOffer(const HardenedState& state, const std::uint8_t* master, const Located& package,
                 const SecretKey& sessionKey, OfferReading& offer) noexcept {
    bool marked = false;
    if (state.MaxVersion >= kHardenedV2)
        if (Result r = ReadOfferMark(master, package.Header.Nonce, marked, offer.Timestamp); r != Sorvex_Ok) return r;
    // A running Session takes a version 2 offer only (rekeying in place).
    if (!marked && RunsHardened(state)) return Sorvex_ErrReplayedPackage;
    if (!marked) return RequiresV2(state) ? Sorvex_ErrProfileRequired : Sorvex_Ok;
    offer.Version = kHardenedV2;
    return crypto::LiftX(sessionKey.data(), offer.PeerEphemeral);
}

// Client, a version 2 acceptance whose base tag passed: ee and se from
// lift(x(F)), the key schedule, then the acceptance MAC (9).
Result CheckAcceptanceV2(const HardenedState& state, const std::uint8_t* master, const Located& package,
                         V2Keys& keys) noexcept {
    crypto::Point serverEphemeral{};
    if (Result r = crypto::LiftX(package.Header.Nonce.data(), serverEphemeral); r != Sorvex_Ok) return r;
    SecretKey ee;
    SecretKey se;
    std::shared_ptr<crypto::PrivateKey> ephemeral;
    if (Result r = crypto::ImportKeyPair(state.Ephemeral, state.EphemeralPoint, ephemeral); r != Sorvex_Ok) return r;
    if (Result r = InjectedFailure(FaultPoint::Ecdh, Sorvex_ErrEcdh); r != Sorvex_Ok) return r;
    if (Result r = crypto::Derive(*ephemeral, serverEphemeral, ee.data()); r != Sorvex_Ok) return r;
    const InstalledPrivateKey own = OwnPrivateKey();
    if (own.State != Sorvex_Ok) return own.State;
    if (Result r = InjectedFailure(FaultPoint::Ecdh, Sorvex_ErrEcdh); r != Sorvex_Ok) return r;
    if (Result r = crypto::Derive(*own.Key, serverEphemeral, se.data()); r != Sorvex_Ok) return r;
    if (Result r = DeriveV2Keys(master, ee.data(), se.data(), state.RequestHash.data(), keys); r != Sorvex_Ok)
        return r;
    std::uint8_t mac[kAcceptanceV2MacSize];
    if (Result r = AcceptanceV2Mac(keys.AcceptanceMac.data(), package.Whole, mac); r != Sorvex_Ok) return r;
    return EqualConstTime(mac, package.Header.Slot.data(), kAcceptanceV2MacSize) ? Sorvex_Ok : Sorvex_ErrTagMismatch;
}

// What the commit needs, made while a failure can still refuse the request.
struct Prepared {
    crypto::CipherHandle BodyCipher;                        // keyed with the carried session key
    std::array<std::uint8_t, kRequestHashSize> RequestHash{}; // offer: kept for the acceptance
    std::array<std::uint8_t, kRequestHashSize> StrippedHash{}; // a base request under offer: for the sentinel
    bool SentinelDue = false;
    HardenedKeys Keys;                                      // acceptance: the data keys
};

// A server Session with a profile that reads a base request into itself
// answers it with the sentinel key.
bool SentinelFollows(const Session& session, bool server, Handling how, const ReceptionOutput& target) noexcept {
    return server && how == Handling::Request && target.IntoSession && UsesProfile(session.Hardened);
}

Result Prepare(Session& session, bool server, Handling how, const Located& package, const SecretKey& master,
               const SecretKey& sessionKey, const ReceptionOutput& target, const OfferReading& offer,
               const V2Keys& v2, Prepared& prepared) noexcept {
    // Restarting a keyed stream allocates nothing, so the body is then
    // decrypted without a reason to fail.
    if (!package.Parts.Body.empty())
        if (Result r = crypto::CipherSetKey(prepared.BodyCipher, sessionKey.data()); r != Sorvex_Ok) return r;
    if (SentinelFollows(session, server, how, target)) {
        prepared.SentinelDue = true;
        if (Result r = InjectedFailure(FaultPoint::Kdf, Sorvex_ErrTagCompute); r != Sorvex_Ok) return r;
        return StrippedRequestHash(package.Whole, prepared.StrippedHash.data());
    }
    if (how == Handling::Offer) {
        if (Result r = InjectedFailure(FaultPoint::Kdf, Sorvex_ErrTagCompute); r != Sorvex_Ok) return r;
        if (Result r = crypto::Sha256Of({package.Whole}, prepared.RequestHash.data()); r != Sorvex_Ok) return r;
        // Version 2: D, for the sentinel key the acceptance carries.
        if (offer.Version == kHardenedV2) return StrippedRequestHash(package.Whole, prepared.StrippedHash.data());
        return Sorvex_Ok;
    }
    if (how == Handling::AcceptanceV2) {
        if (Result r = PrepareRekeyWindow(session); r != Sorvex_Ok) return r;
        return PrepareHardenedV2(true, v2, prepared.Keys);
    }
    if (how == Handling::Acceptance)
        return PrepareHardened(true, sessionKey.data(), master.data(), Bytes(session.Hardened.ClientNonce.Bytes),
                               package.Header.Nonce, prepared.Keys);
    return Sorvex_Ok;
}

// The writes of a request that passed every check, in one place. Nothing
// here can fail: the body was decrypted already.
void CommitRequest(LibraryContext& ctx, Session& session, bool server, Handling how, const Located& package,
                   const FoundKey& key, const SecretKey& sessionKey, Prepared& prepared, const OfferReading& offer,
                   const ReceptionOutput& target) noexcept {
    const std::uint8_t keyId = package.Header.KeyId;
    const std::uint8_t* peer = package.Parts.SenderPublicKey.data();
    HardenedState& state = session.Hardened;
    // Rekeying in place changes the data keys only: the session key, which
    // may tag the data packages of both phases, stays.
    const bool rekey = RunsHardened(state);
    if (key.Origin == MasterKeyOrigin::Derived) {
        if (server)
            RememberServerMasterKey(ctx, keyId, peer, key.Master.data());
        else
            RememberClientMasterKey(ctx, peer, key.Master.data());
    }
    if (!key.SamePeer) std::memmove(target.PeerPublicKey, peer, kPublicKeySize);
    if (!server || key.Origin != MasterKeyOrigin::Reuse) std::memmove(target.MasterKey, key.Master.data(), kKeySize);
    if (server && key.Origin != MasterKeyOrigin::Reuse) session.KeyPairSet = 1;
    if (target.IntoSession) {
        if (!rekey) StoreSessionEncKey(session, sessionKey.data());
    } else if (target.SessionKey != nullptr) {
        std::memmove(target.SessionKey, sessionKey.data(), kKeySize);
    }
    if (server) session.KeyId = keyId;
    *target.OutLength = static_cast<std::uint32_t>(package.Parts.Body.size());

    switch (how) {
    case Handling::Request:
        // A base handshake replaces whatever hardened one came before.
        if (target.IntoSession && state.Stage != HardenedStage::None) ForgetHandshake(state);
        if (prepared.SentinelDue) {
            state.StrippedHash = prepared.StrippedHash;
            state.SentinelDue = true;
        }
        break;
    case Handling::Offer:
        // A rekeying keeps the running keys until its update is built.
        if (rekey)
            state.Rekeying = true;
        else
            ForgetHandshake(state);
        std::memcpy(state.ClientNonce.data(), package.Header.Nonce.data(), kHandshakeNonceSize);
        std::memcpy(state.HandshakeSessionKey.data(), sessionKey.data(), kKeySize);
        state.RequestHash = prepared.RequestHash;
        state.Version = offer.Version;
        if (offer.Version == kHardenedV2) {
            state.StrippedHash = prepared.StrippedHash;
            state.PeerEphemeral = offer.PeerEphemeral;
        }
        if (!rekey) state.Stage = HardenedStage::Accepted;
        break;
    case Handling::Acceptance: InstallHardened(session, prepared.Keys, kHardenedV1); break;
    case Handling::AcceptanceV2: InstallHardened(session, prepared.Keys, kHardenedV2); break;
    default: break;
    }
}

Result ReceiveRequest(LibraryContext& ctx, Session& session, bool server, Handling how, const Located& package,
                      const ReceptionOutput& target) noexcept {
    if (package.Header.FormatMarker != kFormatMarker) return Sorvex_ErrBadFormatMarker;
    FoundKey key;
    if (Result r = FindMasterKey(ctx, session, server, how, package, target, key); r != Sorvex_Ok) return r;

    // The server's tag key as the session key holds it at this moment.
    SecretKey tagKey;
    // A rekeying offer is tagged as every request a client builds: with M.
    const bool sessionKeyTags = server && session.VerifyUseSessionKey != 0 && !RunsHardened(session.Hardened);
    std::memcpy(tagKey.data(), sessionKeyTags ? target.SessionKey : key.Master.data(), kKeySize);
    if (Result r = CheckTag(tagKey.data(), package.Parts); r != Sorvex_Ok) return r;
    if (Result r = CheckHandshakeMac(session, how, key.Master.data(), package); r != Sorvex_Ok) return r;
    V2Keys v2;
    if (how == Handling::AcceptanceV2)
        if (Result r = CheckAcceptanceV2(session.Hardened, key.Master.data(), package, v2); r != Sorvex_Ok) return r;
    SecretKey sessionKey;
    if (Result r = DecryptCarriedSessionKey(key.Master.data(), package.Parts.EncryptedSessionKey, sessionKey);
        r != Sorvex_Ok)
        return r;
    // The server answers an offer with the session key of the offer, nothing
    // else; a version 2 server with its sentinel key.
    if (how == Handling::Acceptance && !EqualConstTime(sessionKey.Bytes, session.Hardened.HandshakeSessionKey.Bytes))
        return Sorvex_ErrTagMismatch;
    if (how == Handling::AcceptanceV2) {
        SecretKey sentinel;
        if (Result r = InjectedFailure(FaultPoint::Kdf, Sorvex_ErrTagCompute); r != Sorvex_Ok) return r;
        if (Result r = SentinelKey(key.Master.data(), session.Hardened.HandshakeSessionKey.data(),
                                   session.Hardened.StrippedHash.data(), sentinel.data());
            r != Sorvex_Ok)
            return r;
        if (!EqualConstTime(sessionKey.Bytes, sentinel.Bytes)) return Sorvex_ErrTagMismatch;
    }
    OfferReading offer;
    if (how == Handling::Offer) {
        if (Result r = ReadOffer(session.Hardened, key.Master.data(), package, sessionKey, offer); r != Sorvex_Ok)
            return r;
        // Rekeying in place is for the Session's own client only.
        if (RunsHardened(session.Hardened) && !key.SamePeer) return Sorvex_ErrReplayedPackage;
    }
    // A base update after an offer that carries the offer's sentinel key:
    // the offer was cut out on the way to a server that offers.
    if (how == Handling::Request && !server && session.Hardened.Stage == HardenedStage::Offered)
        if (Result r = CheckForSentinel(session.Hardened, package.Parts.EncryptedSessionKey); r != Sorvex_Ok)
            return r;

    Prepared prepared;
    if (Result r = Prepare(session, server, how, package, key.Master, sessionKey, target, offer, v2, prepared);
        r != Sorvex_Ok)
        return r;
    // The last check, which is also a write: the offer's timestamp, claimed
    // once for its client (29 for a recording).
    if (offer.Version == kHardenedV2)
        if (Result r = ClaimOfferTimestamp(Keys().Freshness, package.Header.KeyId,
                                           package.Parts.SenderPublicKey.data(), offer.Timestamp);
            r != Sorvex_Ok)
            return r;
    if (!package.Parts.Body.empty())
        if (Result r = crypto::CipherCrypt(*prepared.BodyCipher, package.Header.Sequence, package.Parts.Body,
                                           target.Out);
            r != Sorvex_Ok)
            return r;
    CommitRequest(ctx, session, server, how, package, key, sessionKey, prepared, offer, target);
    return Sorvex_Ok;
}

// A request whose tag failed, looked at for signs that it was meant for the
// other role: in the client role, one with a body (answers carry none); in
// the server role, one sent under the public key installed for its own key
// id (a server's answer). A body-less request in the client role may be a
// forged answer, and a peer may share this process's own key pair: those
// stay tag mismatches.
bool MeantForOtherRole(std::uint32_t role, const Located& package) noexcept {
    if (role == kRoleClient) return !package.Parts.Body.empty();
    std::array<std::uint8_t, kKeyBufferSize> key{};
    return CopyServerPublicKey(package.Header.KeyId, key) &&
           EqualConstTime(key.data(), package.Parts.SenderPublicKey.data(), kPublicKeySize);
}

void RecordHeader(Session& session, const PackageHeader& header) noexcept {
    session.LastPackageType = header.Type;
    session.LastExtLength = header.ExtLength;
    session.LastBodyLength = header.BodyLength;
}

} // namespace

Result DecodePackage(LibraryContext& ctx, Session* session, const std::uint8_t* package,
                     std::uint32_t packageLength, std::uint8_t* out, std::uint32_t* outLength) noexcept {
    if (session == nullptr || package == nullptr || out == nullptr || outLength == nullptr)
        return Sorvex_ErrInvalidParam;
    const Bytes input(package, packageLength);
    ByteReader reader(input);

    // The header, read once; a base Session records each field that the
    // input holds, in order.
    const HeaderFields fields = ReadHeaderFields(reader);
    const PackageHeader& header = fields.Header;
    const bool recordEvery = RecordsEveryHeader(session->Hardened);
    if (fields.Reached >= HeaderStage::Type) {
        if (fields.Marker != kStartMarker) return Sorvex_ErrBadStartMarker;
        if (recordEvery) session->LastPackageType = header.Type;
    }
    if (fields.Reached < HeaderStage::ExtLength) return Sorvex_ErrPackageTooShort;
    if (recordEvery) session->LastExtLength = header.ExtLength;
    if (fields.Reached < HeaderStage::BodyLength) return Sorvex_ErrPackageTooShort;
    if (recordEvery) session->LastBodyLength = header.BodyLength;

    const std::uint32_t role = SessionRole(ctx, *session);
    const ReceptionStep step = PlanReception(session->Hardened, role, header);

    // No sender of this library exceeds these bodies, and out need hold no
    // more: a longer body is refused before anything is verified or written
    // (anyone can re-frame a genuine package to a longer one, its tag
    // intact). Then an input shorter than the package its header describes
    // is refused before anything reads past its end.
    std::size_t overhead = 0;
    switch (header.Type) {
    case kTypeRequest:
        if (header.BodyLength > kMaxRequestPayload) return Sorvex_ErrDataTooLong;
        overhead = kRequestOverhead;
        break;
    case kTypeData:
        if (header.BodyLength > kMaxDataLength) return Sorvex_ErrDataTooLong;
        overhead = kDataOverhead;
        break;
    default:
        // No layout to read: nothing to do, or refused by the profile.
        return step.Refusal;
    }
    const std::size_t whole = overhead + std::size_t{header.ExtLength} + header.BodyLength;
    if (input.size() < whole) return Sorvex_ErrPackageTooShort;
    auto parts = ReadPackageParts(reader, header, header.BodyLength);
    if (!parts) return Sorvex_ErrPackageTooShort;
    const Located located{header, *parts, input.first(whole)};

    Result r = Sorvex_Ok;
    switch (step.How) {
    case Handling::Ignore: break;
    case Handling::Refuse: r = step.Refusal; break;
    case Handling::Data:
    case Handling::SealedData: r = ReceiveData(*session, step.How, located, out, outLength); break;
    case Handling::Request:
    case Handling::Offer:
    case Handling::Acceptance:
    case Handling::AcceptanceV2: {
        const ReceptionOutput target{out,
                                     outLength,
                                     session->MasterKey.data(),
                                     session->SessionEncKey.data(),
                                     session->PeerPublicKey.data(),
                                     true};
        r = ReceiveRequest(ctx, *session, role == kRoleServer, step.How, located, target);
        if (r == Sorvex_ErrTagMismatch && MeantForOtherRole(role, located)) r = Sorvex_ErrWrongRole;
        break;
    }
    }
    if (!recordEvery && r == Sorvex_Ok) RecordHeader(*session, header);
    return r;
}

Result SrvDecodeRequestToBuffers(LibraryContext& ctx, Session* session, const std::uint8_t* package,
                                 std::uint32_t bodyLength, const ReceptionOutput& output) noexcept {
    if (session == nullptr) return Sorvex_ErrNullSession;
    if (package == nullptr || output.Out == nullptr || output.OutLength == nullptr || output.MasterKey == nullptr ||
        output.PeerPublicKey == nullptr || (output.SessionKey == nullptr && session->VerifyUseSessionKey != 0))
        return Sorvex_ErrInvalidParam;
    if (bodyLength > kMaxRequestPayload) return Sorvex_ErrDataTooLong;
    const ReceptionStep step = PlanBufferReception(session->Hardened);
    if (step.How == Handling::Refuse) return step.Refusal;

    // The caller vouches for the start of the header and for everything its
    // extension length implies: the first three bytes tell how long the
    // package is, and the header reader then reads it whole.
    ByteReader start(Bytes(package, 3));
    const std::size_t whole = kRequestOverhead + std::size_t{ReadHeaderFields(start).Header.ExtLength} + bodyLength;
    ByteReader reader(Bytes(package, whole));
    auto header = ReadHeader(reader);
    auto parts = header ? ReadPackageParts(reader, *header, bodyLength, kTypeRequest) : std::nullopt;
    if (!parts) return Sorvex_ErrPackageTooShort;
    const Located located{*header, *parts, Bytes(package, whole)};
    return ReceiveRequest(ctx, *session, true, Handling::Request, located, output);
}

} // namespace sorvex_impl
