// SPDX-License-Identifier: Apache-2.0
// Exports of the packages.
#include "handle.h"
#include "package/package.h"
#include "sorvex.h"

using namespace sorvex_impl;

extern "C" {

// Carries the C calls that build and open packages to the internal codec, converting the Session
// handle with FromHandle and the result with ToPublic. In a handshake the client encodes a
// request, the server decodes it and answers with an update, and the client decodes that; data
// packages follow on the same Sessions. Calls whose internal function works with the library
// context pass it on, and the others only make sure that it exists.
SORVEX_API uint32_t Sorvex_EncECDHDataPackage(Sorvex_Session session, const uint8_t* data, uint32_t dataLength,
                                              uint8_t* package, uint32_t* packageLength) {
    (void)Context();
    return ToPublic(EncodeDataPackage(FromHandle(session), data, dataLength, package, packageLength));
}

SORVEX_API uint32_t Sorvex_DecECDHPackage(Sorvex_Session session, const uint8_t* package, uint32_t packageLength,
                                          uint8_t* out, uint32_t* outLength) {
    return ToPublic(DecodePackage(Context(), FromHandle(session), package, packageLength, out, outLength));
}

SORVEX_API uint32_t Sorvex_EncECDHReqPackage(Sorvex_Session session, uint8_t keyId, const uint8_t* masterKey,
                                             const uint8_t* sessionKey, const uint8_t* payload,
                                             uint16_t payloadLength, uint8_t* out, uint32_t* outLength) {
    return ToPublic(EncodeRequestPackage(Context(), FromHandle(session), keyId, masterKey, sessionKey, payload,
                                         payloadLength, out, outLength));
}

// Takes no Session, so a server can read the key id and the client's public key before it makes a
// Session for the request.
SORVEX_API uint32_t Sorvex_GetPublicKeyFromReq(const uint8_t* package, uint32_t length, uint8_t* keyId,
                                               uint8_t* publicKey) {
    (void)Context();
    return ToPublic(GetPublicKeyFromRequest(package, length, keyId, publicKey));
}

SORVEX_API uint32_t Sorvex_SrvDecECDHReqPackage(Sorvex_Session session, const uint8_t* package, uint32_t bodyLength,
                                                uint8_t* out, uint32_t* outLength, uint8_t* masterKey,
                                                uint8_t* sessionKey, uint8_t* peerPublicKey) {
    // The braces fill the members by position. Four of the five pointers are uint8_t*, so a
    // swapped pair would still compile and put a key into the wrong buffer.
    const ReceptionOutput output{out, outLength, masterKey, sessionKey, peerPublicKey};
    return ToPublic(SrvDecodeRequestToBuffers(Context(), FromHandle(session), package, bodyLength, output));
}

// Answers a request: the peer public key is the client's, and the Session is the one that received
// the request.
SORVEX_API uint32_t Sorvex_UpdateECDHReqPackage(Sorvex_Session session, uint8_t keyId, const uint8_t* peerPublicKey,
                                                uint8_t* out, uint32_t* outLength) {
    return ToPublic(UpdateRequestPackage(Context(), FromHandle(session), keyId, peerPublicKey, out, outLength));
}

} // extern "C"
