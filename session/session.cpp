// SPDX-License-Identifier: Apache-2.0
#include "session.h"

#include "core/fault.h"
#include "core/lifecycle.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace sorvex {

Session::~Session() {
    WindowRelease(Window);
    WipeObject(PeerPublicKey);
    // The keys and the HMAC states wipe themselves.
}

Session* CreateSession(LibraryContext& ctx) noexcept {
    if (AllocationRefused()) return nullptr;
    auto* session = new (std::nothrow) Session();
    if (session == nullptr) return nullptr;
    const std::uint32_t bits = std::min(ctx.PacketWindowSize.load(), kMaxSessionWindowBits);
    if (!WindowAllocate(session->Window, bits)) {
        delete session;
        return nullptr;
    }
    return session;
}

Result DestroySession(Session* session) noexcept {
    if (session == nullptr) return Sorvex_ErrNullSession;
    delete session;
    return Sorvex_Ok;
}

Result GetPeerPublicKey(const Session* session, std::uint8_t* out, std::uint32_t* outLength) noexcept {
    if (session == nullptr || out == nullptr || outLength == nullptr) return Sorvex_ErrInvalidParam;
    std::memcpy(out, session->PeerPublicKey.data(), kPublicKeySize);
    *outLength = kPublicKeySize;
    return Sorvex_Ok;
}

Result GetKeyPair(const Session* session, std::uint8_t* keyId, std::uint8_t* peerPublicKey,
                  std::uint8_t* masterKey) noexcept {
    if (session == nullptr) return Sorvex_ErrNullSession;
    if (keyId == nullptr || peerPublicKey == nullptr || masterKey == nullptr) return Sorvex_ErrInvalidParam;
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
    session->KeyId = keyId;
    std::memcpy(session->PeerPublicKey.data(), peerPublicKey, kPublicKeySize);
    std::memcpy(session->MasterKey.data(), masterKey, kKeySize);
    session->KeyPairSet = 1;
    return Sorvex_Ok;
}

Result SetSessionEncKey(Session* session, const std::uint8_t* key) noexcept {
    if (session == nullptr || key == nullptr) return Sorvex_ErrInvalidParam;
    StoreSessionEncKey(*session, key);
    return Sorvex_Ok;
}

Result EnableVerifyUseSessionKey(Session* session) noexcept {
    if (session == nullptr) return Sorvex_ErrInvalidParam;
    session->VerifyUseSessionKey = 1;
    return Sorvex_Ok;
}

void StoreSessionEncKey(Session& session, const std::uint8_t* key) noexcept {
    if (EqualConstTime(session.SessionEncKey.data(), key, kKeySize)) return;
    std::memmove(session.SessionEncKey.data(), key, kKeySize);
    WindowReset(session.Window);
}

const HmacKey* TagHmacFor(Session& session, const std::uint8_t* key) noexcept {
    if (session.TagHmacReady && EqualConstTime(session.TagHmacKey.data(), key, kKeySize))
        return &session.TagHmac;
    session.TagHmacReady = false;
    if (!HmacSetKey(session.TagHmac, Bytes(key, kKeySize))) return nullptr;
    std::memmove(session.TagHmacKey.data(), key, kKeySize);
    session.TagHmacReady = true;
    return &session.TagHmac;
}

} // namespace sorvex
