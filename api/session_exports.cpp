// SPDX-License-Identifier: Apache-2.0
// Exports of the Session object.
#include "handle.h"
#include "session/session.h"
#include "sorvex.h"

using namespace sorvex_impl;

extern "C" {

// Gives the host Sessions as handles and carries each call on a handle to the internal Session
// function. Creation goes through ToHandle and the other exports go back through FromHandle; both
// are bare casts, so a null Session arrives as a null handle, which is how a caller sees that none
// was created. A handle has to come from this export and is dead once Sorvex_DestroySession has
// taken it.
SORVEX_API Sorvex_Session Sorvex_CreateSession(void) { return ToHandle(CreateSession(Context())); }

SORVEX_API uint32_t Sorvex_DestroySession(Sorvex_Session session) {
    (void)Context();
    return ToPublic(DestroySession(FromHandle(session)));
}

SORVEX_API uint32_t Sorvex_GetPeerPublickey(Sorvex_Session session, uint8_t* out, uint32_t* outLength) {
    (void)Context();
    return ToPublic(GetPeerPublicKey(FromHandle(session), out, outLength));
}

SORVEX_API uint32_t Sorvex_GetKeyPairFromSession(Sorvex_Session session, uint8_t* keyId, uint8_t* peerPublicKey,
                                                 uint8_t* masterKey) {
    (void)Context();
    return ToPublic(GetKeyPair(FromHandle(session), keyId, peerPublicKey, masterKey));
}

SORVEX_API uint32_t Sorvex_SetKeyPairForSession(Sorvex_Session session, uint8_t keyId, const uint8_t* peerPublicKey,
                                                const uint8_t* masterKey) {
    (void)Context();
    return ToPublic(SetKeyPair(FromHandle(session), keyId, peerPublicKey, masterKey));
}

// Together with Sorvex_SetKeyPairForSession this prepares a Session without a handshake; two
// Sessions given the same keys can then open each other's data packages.
SORVEX_API uint32_t Sorvex_SetSessionEncKey(Sorvex_Session session, const uint8_t* key) {
    (void)Context();
    return ToPublic(SetSessionEncKey(FromHandle(session), key));
}

SORVEX_API uint32_t Sorvex_EnableVerifyUseSessionKey(Sorvex_Session session) {
    (void)Context();
    return ToPublic(EnableVerifyUseSessionKey(FromHandle(session)));
}

// The number is passed on as it is, so SetSessionProfile decides which values are accepted and the
// result tells the caller.
SORVEX_API uint32_t Sorvex_SetSessionProfile(Sorvex_Session session, uint32_t profile) {
    (void)Context();
    return ToPublic(SetSessionProfile(FromHandle(session), profile));
}

SORVEX_API uint32_t Sorvex_GetSessionProfile(Sorvex_Session session, uint32_t* active) {
    (void)Context();
    return ToPublic(GetSessionProfile(FromHandle(session), active));
}

// This role belongs to one Session, whereas Sorvex_SetUserType acts on the context shared by the
// whole library.
SORVEX_API uint32_t Sorvex_SetSessionRole(Sorvex_Session session, uint32_t role) {
    (void)Context();
    return ToPublic(SetSessionRole(FromHandle(session), role));
}

SORVEX_API uint32_t Sorvex_GetSessionRole(Sorvex_Session session, uint32_t* role) {
    (void)Context();
    return ToPublic(GetSessionRole(FromHandle(session), role));
}

} // extern "C"
