// SPDX-License-Identifier: Apache-2.0
#include "session.h"

#include "core/fault.h"
#include "core/lifecycle.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

namespace sorvex_impl {

// Both windows are released by hand here, the current one and the one kept in the hardened state;
// the peer key is wiped explicitly.
Session::~Session() {
    WindowRelease(Window);
    WindowRelease(Hardened.PreviousWindow);
    WipeObject(PeerPublicKey);
    // The keys and the HMAC states wipe themselves.
}

Session* CreateSession(LibraryContext& ctx) noexcept {
    if (AllocationRefused()) return nullptr;
    auto* session = new (std::nothrow) Session();
    if (session == nullptr) return nullptr;
    // The window is sized from the context's setting as it stands now, capped at
    // kMaxSessionWindowBits.
    const std::uint32_t bits = std::min(ctx.PacketWindowSize.load(), kMaxSessionWindowBits);
    if (!WindowAllocate(session->Window, bits)) {
        // The destructor runs even though the window was not allocated, so WindowRelease has to
        // accept a window in that state.
        delete session;
        return nullptr;
    }
    // The body cipher and the tag state come with the first data package
    // (MakeDataStates): a Session that only carries a handshake, as a
    // server's per-connection Session often does, never pays for them.
    return session;
}

Result MakeDataStates(Session& session) noexcept {
    if (session.BodyCipher && session.TagHmac.State) return Sorvex_Ok;
    const Key zero{};
    // Both handles are built in locals and moved in only after both keyings succeed, so a failure
    // at the second step frees the first and leaves the Session untouched.
    crypto::CipherHandle cipher;
    crypto::HmacHandle hmac;
    if (Result r = crypto::CipherSetKey(cipher, zero.data()); r != Sorvex_Ok) return r;
    if (Result r = crypto::HmacSetKey(hmac, Bytes(zero)); r != Sorvex_Ok) return r;
    session.BodyCipher = std::move(cipher);
    session.TagHmac.State = std::move(hmac);
    // The states hold the zero key at this point; the cleared flags force TagHmacFor and
    // CryptSessionBody to key them properly before use.
    session.BodyCipherReady = false;
    session.TagHmacReady = false;
    return Sorvex_Ok;
}

// Members initialise in declaration order, so fresh_ must stay declared before made_: it has to
// look at the handles before MakeDataStates fills them, or the destructor would never take new
// states away.
DataStatesForCall::DataStatesForCall(Session& session) noexcept
    : session_(session), fresh_(!session.BodyCipher || !session.TagHmac.State), made_(MakeDataStates(session)) {}

DataStatesForCall::~DataStatesForCall() {
    if (!fresh_) return;
    session_.BodyCipher.reset();
    session_.TagHmac.State.reset();
    session_.BodyCipherReady = false;
    session_.TagHmacReady = false;
}

Result DestroySession(Session* session) noexcept {
    if (session == nullptr) return Sorvex_ErrNullSession;
    delete session;
    return Sorvex_Ok;
}

Result GetPeerPublicKey(const Session* session, std::uint8_t* out, std::uint32_t* outLength) noexcept {
    // outLength is output only and is not read as a capacity, so out must have room for
    // kPublicKeySize bytes.
    if (session == nullptr || out == nullptr || outLength == nullptr) return Sorvex_ErrInvalidParam;
    std::memcpy(out, session->PeerPublicKey.data(), kPublicKeySize);
    *outLength = kPublicKeySize;
    return Sorvex_Ok;
}

Result GetKeyPair(const Session* session, std::uint8_t* keyId, std::uint8_t* peerPublicKey,
                  std::uint8_t* masterKey) noexcept {
    if (session == nullptr) return Sorvex_ErrNullSession;
    if (keyId == nullptr || peerPublicKey == nullptr || masterKey == nullptr) return Sorvex_ErrInvalidParam;
    // Without a key pair the result is still Ok and the three outputs keep what the caller had in
    // them.
    if (session->KeyPairSet == 0) return Sorvex_Ok;
    *keyId = session->KeyId;
    std::memcpy(peerPublicKey, session->PeerPublicKey.data(), kPublicKeySize);
    std::memcpy(masterKey, session->MasterKey.data(), kKeySize);
    return Sorvex_Ok;
}

Result SetKeyPair(Session* session, std::uint8_t keyId, const std::uint8_t* peerPublicKey,
                  const std::uint8_t* masterKey) noexcept {
    if (session == nullptr) return Sorvex_ErrNullSession;
    if (peerPublicKey == nullptr || masterKey == nullptr) return Sorvex_ErrInvalidParam;
    // A hardened Session's keys come from its handshake only.
    if (session->Hardened.RanHardened) return Sorvex_ErrProfileRequired;
    // The cached tag state needs no reset here: TagHmacFor compares keys and rebuilds it when the
    // new master key is next used to tag.
    session->KeyId = keyId;
    std::memcpy(session->PeerPublicKey.data(), peerPublicKey, kPublicKeySize);
    std::memcpy(session->MasterKey.data(), masterKey, kKeySize);
    session->KeyPairSet = 1;
    return Sorvex_Ok;
}

Result SetSessionEncKey(Session* session, const std::uint8_t* key) noexcept {
    if (session == nullptr || key == nullptr) return Sorvex_ErrInvalidParam;
    // A new key would restart the replay window of a hardened Session.
    if (session->Hardened.RanHardened) return Sorvex_ErrProfileRequired;
    StoreSessionEncKey(*session, key);
    return Sorvex_Ok;
}

Result EnableVerifyUseSessionKey(Session* session) noexcept {
    if (session == nullptr) return Sorvex_ErrInvalidParam;
    // From here on DataTagKey picks the session key instead of the master key.
    session->VerifyUseSessionKey = 1;
    return Sorvex_Ok;
}

Result SetSessionProfile(Session* session, std::uint32_t profile) noexcept {
    if (session == nullptr || profile > kProfileRequireV2) return Sorvex_ErrInvalidParam;
    session->Hardened.Profile = profile;
    return Sorvex_Ok;
}

Result GetSessionProfile(const Session* session, std::uint32_t* active) noexcept {
    if (session == nullptr || active == nullptr) return Sorvex_ErrInvalidParam;
    *active = RunsHardened(session->Hardened) ? session->Hardened.Version : 0;
    return Sorvex_Ok;
}

Result SetSessionRole(Session* session, std::uint32_t role) noexcept {
    // kRoleFollowProcess is 2 and the highest role, so 2 is accepted and 3 is refused.
    if (session == nullptr || role > kRoleFollowProcess) return Sorvex_ErrInvalidParam;
    session->Role = role;
    return Sorvex_Ok;
}

// Reports the stored setting, not the resolved role: a Session left at its default gives 2 here,
// while SessionRole gives the process's UserType.
Result GetSessionRole(const Session* session, std::uint32_t* role) noexcept {
    if (session == nullptr || role == nullptr) return Sorvex_ErrInvalidParam;
    *role = session->Role;
    return Sorvex_Ok;
}

void StoreSessionEncKey(Session& session, const std::uint8_t* key) noexcept {
    // Set before the comparison, so that a key equal to the stored one still counts as given.
    session.SessionKeySet = true;
    if (EqualConstTime(session.SessionEncKey.data(), key, kKeySize)) return;
    std::memmove(session.SessionEncKey.data(), key, kKeySize);
    // Sequence numbers seen under the old key say nothing about packages under the new one. The
    // cipher is not re-keyed here; CryptSessionBody notices the changed key itself.
    WindowReset(session.Window);
}

Result TagHmacFor(Session& session, const std::uint8_t* key, const HmacKey*& hmac) noexcept {
    // Cleared first, so that the caller holds null after any failure.
    hmac = nullptr;
    if (Result r = MakeDataStates(session); r != Sorvex_Ok) return r;
    if (!session.TagHmacReady || !EqualConstTime(session.TagHmacKey.data(), key, kKeySize)) {
        // The flag stays down until both the state and its key copy are in place; a failed keying
        // therefore makes the next call rebuild instead of matching the old copy.
        session.TagHmacReady = false;
        if (Result r = HmacSetKey(session.TagHmac, Bytes(key, kKeySize)); r != Sorvex_Ok) return r;
        std::memmove(session.TagHmacKey.data(), key, kKeySize);
        session.TagHmacReady = true;
    }
    // Points into the Session, so it lasts no longer than the Session, and a later call with
    // another key re-keys the state behind it.
    hmac = &session.TagHmac;
    return Sorvex_Ok;
}

Result CryptSessionBody(Session& session, std::uint32_t sequence, Bytes in, std::uint8_t* out) noexcept {
    // An empty body needs no keystream, so it succeeds without making the data states or touching
    // out.
    if (in.empty()) return Sorvex_Ok;
    if (Result r = MakeDataStates(session); r != Sorvex_Ok) return r;
    // With two packages under one key, the first keys the cipher and the second skips this block;
    // after StoreSessionEncKey writes a different key, the next package enters it again.
    if (!session.BodyCipherReady || !EqualConstTime(session.BodyCipherKey.data(), session.SessionEncKey.data(), kKeySize)) {
        session.BodyCipherReady = false;
        if (Result r = crypto::CipherSetKey(session.BodyCipher, session.SessionEncKey.data()); r != Sorvex_Ok)
            return r;
        std::memmove(session.BodyCipherKey.data(), session.SessionEncKey.data(), kKeySize);
        session.BodyCipherReady = true;
    }
    // As a stream cipher, the same call encrypts and decrypts. The keystream depends only on key
    // and sequence, so a sender must not reuse a sequence number for another body under the same
    // key.
    return crypto::CipherCrypt(*session.BodyCipher, sequence, in, out);
}

} // namespace sorvex_impl
