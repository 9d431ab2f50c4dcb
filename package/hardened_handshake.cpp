// SPDX-License-Identifier: Apache-2.0
#include "hardened_handshake.h"

#include "core/fault.h"
#include "core/random.h"
#include "crypto/crypto.h"
#include "frame.h"
#include "hardened_frame.h"
#include "keys/master_key.h"
#include "keys/master_key_source.h"
#include "request_package.h"
#include "request_update.h"

#include <cstring>

namespace sorvex_impl {
namespace {

// Whatever stops the tag's computation is refused as ErrTagCompute here.
Result CheckBaseTag(const std::uint8_t* tagKey, const ReceivedRequest& request) noexcept {
    const Result r = CheckRequestTag(tagKey, request);
    return r == Sorvex_Ok || r == Sorvex_ErrTagMismatch ? r : Sorvex_ErrTagCompute;
}

// The label and prefix must be those the sender used, so the same package bytes checked as the
// other handshake kind don't match. The comparison takes constant time, so its duration doesn't
// tell how many leading bytes were right. received must hold kHandshakeMacSize bytes; its length
// isn't looked at.
Result CheckHandshakeMac(const std::uint8_t* masterKey, std::string_view label, Bytes prefix, Bytes package,
                         Bytes received) noexcept {
    std::uint8_t mac[kHandshakeMacSize];
    if (!HandshakeMac(masterKey, label, prefix, package, mac)) return Sorvex_ErrTagCompute;
    return EqualConstTime(mac, received.data(), kHandshakeMacSize) ? Sorvex_Ok : Sorvex_ErrTagMismatch;
}

// The base build wrote its request 50 bytes further on, so every field
// after its header start already stands at its offset + E; the handshake
// start overwrites the base build's first three bytes. Then the MAC goes
// into its field and the base tag is computed again over the extension.
Result CompleteHandshakePackage(std::uint8_t* out, std::uint32_t baseLength, std::uint8_t kind, const std::uint8_t* nonce,
                                const std::uint8_t* masterKey, std::string_view label, Bytes prefix,
                                std::uint32_t& length) noexcept {
    // The start goes first because the MAC covers the kind, version and nonce it writes.
    WriteHandshakeStart(out, kind, nonce);
    // The MAC and the tag both need the full length: a base length of 200 becomes 250. It is set
    // before the steps that can fail, so callers pass a local and hand it on only after Ok.
    length = baseLength + static_cast<std::uint32_t>(kHandshakeExtensionSize);
    if (!HandshakeMac(masterKey, label, prefix, Bytes(out, length), out + kHandshakeMacOffset))
        return Sorvex_ErrTagCompute;
    // Last of all, since the base tag also covers the MAC field; a byte changed after this would
    // break the tag.
    return RetagRequest(out, length, masterKey);
}

} // namespace

// Chooses between the base request and an offer. For an offer, out needs kHandshakeExtensionSize
// bytes more than the base request takes.
Result EncodeRequestWithProfile(LibraryContext& ctx, Session* session, std::uint8_t keyId,
                                const std::uint8_t* masterKey, const std::uint8_t* sessionKey,
                                const std::uint8_t* payload, std::uint16_t payloadLength, std::uint8_t* out,
                                std::uint32_t* outLength) noexcept {
    // Offers are made by clients; every other build is the base one, and it
    // begins a new handshake.
    if (session == nullptr || session->Hardened.Profile == kProfileBase || SessionRole(ctx, *session) != kRoleClient) {
        // The pending handshake is dropped only after the base build succeeded, so a failed call
        // leaves it as it was.
        const Result r = EncodeRequestPackage(ctx, session, keyId, masterKey, sessionKey, payload, payloadLength,
                                              out, outLength);
        if (r == Sorvex_Ok && session != nullptr && session->Hardened.Stage != HardenedStage::None)
            ForgetHandshake(session->Hardened);
        return r;
    }
    // A null payload is accepted when its length is 0. The pointers are checked here because
    // BuildOfferRequest uses them at once without a test of its own.
    if (masterKey == nullptr || sessionKey == nullptr || out == nullptr || outLength == nullptr ||
        (payload == nullptr && payloadLength != 0))
        return Sorvex_ErrInvalidParam;
    if (payloadLength > kMaxRequestPayload) return Sorvex_ErrDataTooLong;
    Secret<kHandshakeNonceSize> nonce;
    // The nonce is drawn here and passed down, so BuildOfferRequest itself uses no randomness for
    // the extension.
    if (Result r = DrawRandom(MutableBytes(nonce.Bytes)); r != Sorvex_Ok) return r;
    return BuildOfferRequest(ctx, *session, keyId, masterKey, sessionKey, payload, payloadLength, nonce.data(), out,
                             outLength);
}

// Builds the offer and records in the Session what ReceiveAcceptance later needs: the nonce, both
// keys and the hash of the package. The caller must have checked the arguments. outLength is
// written only on success.
Result BuildOfferRequest(LibraryContext& ctx, Session& session, std::uint8_t keyId, const std::uint8_t* masterKey,
                         const std::uint8_t* sessionKey, const std::uint8_t* payload, std::uint16_t payloadLength,
                         const std::uint8_t* clientNonce, std::uint8_t* out, std::uint32_t* outLength) noexcept {
    // Copies first: the keys may be the Session's own fields.
    SecretKey master;
    SecretKey sessionEncKey;
    std::memcpy(master.data(), masterKey, kKeySize);
    std::memcpy(sessionEncKey.data(), sessionKey, kKeySize);
    // An earlier handshake is given up before anything is built, so it is gone even if a step
    // below fails.
    ForgetHandshake(session.Hardened);

    std::uint32_t baseLength = 0;
    if (Result r = EncodeRequestPackage(ctx, &session, keyId, master.data(), sessionEncKey.data(), payload,
                                        payloadLength, out + kHandshakeExtensionSize, &baseLength);
        r != Sorvex_Ok)
        return r;
    std::uint32_t length = 0;
    // The prefix is empty because an offer answers no earlier package.
    if (Result r = CompleteHandshakePackage(out, baseLength, kKindOffer, clientNonce, master.data(), kLabelOffer,
                                            Bytes(), length);
        r != Sorvex_Ok)
        return r;

    HardenedState& state = session.Hardened;
    if (Result r = InjectedFailure(FaultPoint::Kdf, Sorvex_ErrTagCompute); r != Sorvex_Ok) return r;
    // Must come after the MAC and the base tag are in place: the server hashes the whole package
    // as received, and the acceptance's MAC has this hash as its prefix. One differing byte would
    // make ReceiveAcceptance refuse the answer.
    if (Result r = crypto::Sha256Of({Bytes(out, length)}, state.RequestHash.data()); r != Sorvex_Ok) return r;
    std::memcpy(state.ClientNonce.data(), clientNonce, kHandshakeNonceSize);
    std::memcpy(state.HandshakeMasterKey.data(), master.data(), kKeySize);
    std::memcpy(state.HandshakeSessionKey.data(), sessionEncKey.data(), kKeySize);
    // The stage changes last, once all the fields it stands for are filled.
    state.Stage = HardenedStage::Offered;
    *outLength = length;
    return Sorvex_Ok;
}

// Sends a Session without a profile to the base update, answers an accepted offer with an
// acceptance, and otherwise lets the profile decide whether a base update is still allowed.
Result UpdateRequestWithProfile(LibraryContext& ctx, Session* session, std::uint8_t keyId,
                                const std::uint8_t* peerPublicKey, std::uint8_t* out,
                                std::uint32_t* outLength) noexcept {
    if (session == nullptr || !UsesProfile(session->Hardened))
        return UpdateRequestPackage(ctx, session, keyId, peerPublicKey, out, outLength);
    if (peerPublicKey == nullptr || out == nullptr || outLength == nullptr) return Sorvex_ErrInvalidParam;
    // Ok here doesn't mean a package was written: out and outLength are untouched when the last
    // package wasn't a request.
    if (session->LastPackageType != kTypeRequest) return Sorvex_Ok;
    HardenedState& state = session->Hardened;
    // Once the Session runs hardened, a request can't be updated any more, whatever the stage or
    // role.
    if (RunsHardened(state)) return Sorvex_ErrReplayedPackage;
    // Only ReceiveOffer sets this stage in the code here, so the client nonce and request hash
    // that the acceptance needs are present.
    if (state.Stage == HardenedStage::Accepted && SessionRole(ctx, *session) == kRoleServer) {
        Secret<kHandshakeNonceSize> nonce;
        if (Result r = DrawRandom(MutableBytes(nonce.Bytes)); r != Sorvex_Ok) return r;
        return BuildAcceptanceUpdate(ctx, *session, keyId, peerPublicKey, nonce.data(), out, outLength);
    }
    // No offer was accepted, so only a base answer would be possible, and kProfileRequire forbids
    // that.
    if (state.Profile == kProfileRequire) return Sorvex_ErrProfileRequired;
    return UpdateRequestPackage(ctx, session, keyId, peerPublicKey, out, outLength);
}

// Builds the base update, turns it into an acceptance and then switches the Session to the new
// keys. serverNonce must hold kHandshakeNonceSize bytes, and out needs room for the extension
// besides the base update. outLength is written only when the switch has succeeded too.
Result BuildAcceptanceUpdate(LibraryContext& ctx, Session& session, std::uint8_t keyId,
                             const std::uint8_t* peerPublicKey, const std::uint8_t* serverNonce, std::uint8_t* out,
                             std::uint32_t* outLength) noexcept {
    std::uint32_t baseLength = 0;
    if (Result r = UpdateRequestPackage(ctx, &session, keyId, peerPublicKey, out + kHandshakeExtensionSize,
                                        &baseLength);
        r != Sorvex_Ok)
        return r;
    // The base update has put the master key it used into the Session.
    const std::uint8_t* master = session.MasterKey.data();
    // The hash of the offer goes in as the MAC's prefix, which ties this acceptance to that one
    // offer; an answer to another offer fails at the client.
    HardenedState& state = session.Hardened;
    std::uint32_t length = 0;
    if (Result r = CompleteHandshakePackage(out, baseLength, kKindAcceptance, serverNonce, master, kLabelAcceptance,
                                            Bytes(state.RequestHash), length);
        r != Sorvex_Ok)
        return r;

    // Comes after the package is complete, because it ends the handshake whose hash the MAC
    // needed. The flag is false for the server and true in ReceiveAcceptance, and both sides pass
    // the client's nonce first. master points into the Session, not into the handshake state, so
    // no copy is needed here as it is on the client.
    if (Result r = EnterHardened(state, false, session.SessionEncKey.data(), master, Bytes(state.ClientNonce.Bytes),
                                 Bytes(serverNonce, kHandshakeNonceSize));
        r != Sorvex_Ok)
        return r;
    *outLength = length;
    return Sorvex_Ok;
}

// Works in two halves: everything up to the request hash only checks and fills locals, and what
// follows writes to out and the Session. Keep new checks in the first half, so that a refused
// offer doesn't disturb the Session's keys or handshake.
Result ReceiveOffer(LibraryContext& ctx, Session& session, Bytes package, std::uint8_t* out,
                    std::uint32_t* outLength) noexcept {
    auto request = LocateRequest(package);
    auto offer = FindHandshakeExtension(package, kKindOffer);
    if (!request || !offer) return Sorvex_ErrPackageTooShort;
    if (request->Part.Header.Byte5 != kFormatMarker) return Sorvex_ErrBadFormatMarker;

    // The master key as the base reception finds it (cache, then the
    // Session's key pair, then a derivation), held in locals until every
    // check has passed.
    const std::uint8_t keyId = request->Part.Header.Byte6;
    const std::uint8_t* peer = request->Part.SenderPublicKey.data();
    // All three must hold: a key pair is set, the key id is the same and so is the peer's public
    // key. Only then is the Session's master key offered as a candidate; otherwise null is passed.
    const bool reuse = session.KeyPairSet == 1 && session.KeyId == keyId &&
                       EqualConstTime(session.PeerPublicKey.data(), peer, kPublicKeySize);
    MasterKeyOrigin source = MasterKeyOrigin::Cache;
    SecretKey master;
    if (Result r = FindServerMasterKey(ctx, keyId, peer, reuse ? session.MasterKey.data() : nullptr, master.data(),
                                       source);
        r != Sorvex_Ok)
        return r;

    // The base tag may be keyed with the Session's present session key, but the handshake MAC
    // below always uses the master key. An offer has to pass both.
    const std::uint8_t* tagKey = session.VerifyUseSessionKey != 0 ? session.SessionEncKey.data() : master.data();
    if (Result r = CheckBaseTag(tagKey, *request); r != Sorvex_Ok) return r;
    if (Result r = CheckHandshakeMac(master.data(), kLabelOffer, Bytes(), package, offer->Mac); r != Sorvex_Ok)
        return r;
    SecretKey sessionKey;
    // Decrypted only after tag and MAC have matched, so the carried key comes from a sender that
    // holds the master key.
    if (Result r = DecryptCarriedSessionKey(master.data(), request->Part.EncryptedSessionKey, sessionKey);
        r != Sorvex_Ok)
        return r;
    std::array<std::uint8_t, kRequestHashSize> requestHash{};
    if (Result r = InjectedFailure(FaultPoint::Kdf, Sorvex_ErrTagCompute); r != Sorvex_Ok) return r;
    // Covers the whole package, MAC and base tag included, just as BuildOfferRequest hashed it.
    if (Result r = crypto::Sha256Of({package}, requestHash.data()); r != Sorvex_Ok) return r;

    // Every check has passed: the body first (only the dependency can fail
    // it), then the Session, as the base reception would.
    if (Result r = CryptPackageBody(sessionKey.data(), request->Part.Header.Sequence, request->Body, out);
        r != Sorvex_Ok)
        return r;
    // Only a freshly derived key is put into the cache; one found there or reused from the Session
    // needs no storing.
    if (source == MasterKeyOrigin::Derived) RememberServerMasterKey(ctx, keyId, peer, master.data());
    if (!reuse) std::memcpy(session.PeerPublicKey.data(), peer, kPublicKeySize);
    // This isn't the same test as reuse: the cache is asked first, so reuse can be true while the
    // key came from the cache, and it is then copied into the Session.
    if (source != MasterKeyOrigin::Reuse) {
        std::memcpy(session.MasterKey.data(), master.data(), kKeySize);
        session.KeyPairSet = 1;
    }
    StoreSessionEncKey(session, sessionKey.data());
    session.KeyId = keyId;
    *outLength = static_cast<std::uint32_t>(request->Body.size());

    HardenedState& state = session.Hardened;
    // Clear first, then store: in the other order the new nonce and hash could be wiped. The
    // Accepted stage is what makes UpdateRequestWithProfile answer with an acceptance.
    ForgetHandshake(state);
    std::memcpy(state.ClientNonce.data(), offer->Nonce.data(), kHandshakeNonceSize);
    state.RequestHash = requestHash;
    state.Stage = HardenedStage::Accepted;
    return Sorvex_Ok;
}

// Completes the handshake on the client. It relies on the key, hash and nonce that
// BuildOfferRequest stored and doesn't look at the stage itself, so call it only while an offer is
// pending.
Result ReceiveAcceptance(Session& session, Bytes package, std::uint8_t* out, std::uint32_t* outLength) noexcept {
    auto request = LocateRequest(package);
    auto acceptance = FindHandshakeExtension(package, kKindAcceptance);
    if (!request || !acceptance) return Sorvex_ErrPackageTooShort;
    if (request->Part.Header.Byte5 != kFormatMarker) return Sorvex_ErrBadFormatMarker;

    HardenedState& state = session.Hardened;
    const std::uint8_t* master = state.HandshakeMasterKey.data();
    // The key comes from the stored offer, not from the public key in the package, so an answer
    // made under another master key fails here.
    if (Result r = CheckBaseTag(master, *request); r != Sorvex_Ok) return r;
    // The stored hash must equal the one the server took of the offer it received.
    if (Result r = CheckHandshakeMac(master, kLabelAcceptance, Bytes(state.RequestHash), package, acceptance->Mac);
        r != Sorvex_Ok)
        return r;
    SecretKey sessionKey;
    if (Result r = DecryptCarriedSessionKey(master, request->Part.EncryptedSessionKey, sessionKey); r != Sorvex_Ok)
        return r;
    // The server answers with the session key of the offer, nothing else.
    if (!EqualConstTime(sessionKey.Bytes, state.HandshakeSessionKey.Bytes)) return Sorvex_ErrTagMismatch;
    // The body is decrypted before the switch to the new keys, which can still fail. The contents
    // of out therefore count only when the result is Ok.
    if (Result r = CryptPackageBody(sessionKey.data(), request->Part.Header.Sequence, request->Body, out);
        r != Sorvex_Ok)
        return r;
    // The master key of the offer, kept aside: entering wipes the offer's state.
    SecretKey offerMaster;
    std::memcpy(offerMaster.data(), master, kKeySize);
    if (Result r = EnterHardened(state, true, sessionKey.data(), offerMaster.data(), Bytes(state.ClientNonce.Bytes),
                                 acceptance->Nonce);
        r != Sorvex_Ok)
        return r;
    // Plain copies, left until nothing can fail any more, so a refused acceptance doesn't replace
    // the Session's peer key or master key.
    std::memcpy(session.PeerPublicKey.data(), request->Part.SenderPublicKey.data(), kPublicKeySize);
    std::memcpy(session.MasterKey.data(), offerMaster.data(), kKeySize);
    StoreSessionEncKey(session, sessionKey.data());
    *outLength = static_cast<std::uint32_t>(request->Body.size());
    return Sorvex_Ok;
}

} // namespace sorvex_impl
