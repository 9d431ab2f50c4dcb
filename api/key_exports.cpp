// SPDX-License-Identifier: Apache-2.0
// Exports of key pairs, master keys and the master key cache.
#include "keys/key_check.h"
#include "keys/key_pair.h"
#include "keys/master_key.h"
#include "keys/master_key_cache.h"
#include "keys/server_key_table.h"
#include "sorvex.h"

using namespace sorvex_impl;

extern "C" {

// Carries the C calls for key pairs, master keys and the master key cache to the internal key
// functions and turns their results into public codes with ToPublic. Where the internal function
// takes no context, Context() is still called and its value dropped, so that the library is set up
// before any key work. A pair is installed first, as the own pair or under a server key id; the
// derivations then need only the peer's public key, plus that id on the server side.
SORVEX_API uint32_t Sorvex_GeneratePublicAndPrivateKey(uint8_t* publicKey, uint32_t* publicKeyLength,
                                                       uint8_t* privateKey, uint32_t* privateKeyLength) {
    (void)Context();
    return ToPublic(GenerateKeyPair(publicKey, publicKeyLength, privateKey, privateKeyLength));
}

SORVEX_API uint32_t Sorvex_SetPBKeyAndPRKey(const uint8_t* publicKey, uint32_t publicKeyLength,
                                            const uint8_t* privateKey, uint32_t privateKeyLength) {
    (void)Context();
    return ToPublic(SetOwnKeyPair(publicKey, publicKeyLength, privateKey, privateKeyLength));
}

SORVEX_API void Sorvex_SrvSetPBKeyAndPRKey(uint32_t keyId, const uint8_t* publicKey, uint32_t publicKeyLength,
                                           const uint8_t* privateKey, uint32_t privateKeyLength) {
    // This export has no result: a refused installation leaves the table as it was.
    (void)Context();
    (void)InstallServerKey(keyId, publicKey, publicKeyLength, privateKey, privateKeyLength);
}

// No length travels with either buffer: the caller supplies a whole public key and room for a
// whole master key.
SORVEX_API uint32_t Sorvex_GenerateMasterKey(const uint8_t* peerPublicKey, uint8_t* masterKey) {
    (void)Context();
    return ToPublic(DeriveClientMasterKey(peerPublicKey, masterKey));
}

// The id is 32 bits wide here but uint8_t in the request package exports, so an id above 255
// cannot be passed to those unchanged.
SORVEX_API uint32_t Sorvex_SrvGenerateMasterKey(uint32_t keyId, const uint8_t* peerPublicKey, uint8_t* masterKey) {
    (void)Context();
    return ToPublic(DeriveServerMasterKey(keyId, peerPublicKey, masterKey));
}

// No separate Context() line is needed, because the context is an argument of the forwarded call.
SORVEX_API uint32_t Sorvex_SaveMTKey(const uint8_t* peerPublicKey, const uint8_t* masterKey) {
    return ToPublic(SaveClientMasterKey(Context(), peerPublicKey, masterKey));
}

SORVEX_API uint32_t Sorvex_GetMTKey(const uint8_t* peerPublicKey, uint8_t* masterKey) {
    (void)Context();
    return ToPublic(LookupClientMasterKey(peerPublicKey, masterKey));
}

SORVEX_API uint32_t Sorvex_CheckKeyPair(const uint8_t* publicKey, uint32_t publicKeyLength,
                                        const uint8_t* privateKey, uint32_t privateKeyLength) {
    (void)Context();
    return ToPublic(CheckKeyPair(publicKey, publicKeyLength, privateKey, privateKeyLength));
}

} // extern "C"
