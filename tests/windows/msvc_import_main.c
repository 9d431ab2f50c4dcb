/* SPDX-License-Identifier: Apache-2.0 */
/* A host as an MSVC toolchain builds it: compiled for x86_64-pc-windows-msvc
 * and linked by lld-link against sorvex.lib alone. No C runtime is linked,
 * so main is the entry point and its return value the exit code; the
 * program calls no C library function and keeps its frame below one page
 * (no stack probe). One data package goes from one Session to another. */
#include <stdint.h>

#include "sorvex.h"

static int same(const uint8_t* a, const uint8_t* b, uint32_t n) {
    uint32_t i;
    for (i = 0; i < n; ++i)
        if (a[i] != b[i]) return 0;
    return 1;
}

int main(void) {
    static const uint8_t message[5] = {'h', 'e', 'l', 'l', 'o'};
    uint8_t publicKey[SORVEX_KEY_DER_MAX], privateKey[SORVEX_KEY_DER_MAX];
    uint8_t masterKey[SORVEX_KEY_SIZE], sessionKey[SORVEX_KEY_SIZE];
    uint8_t package[sizeof message + SORVEX_DATA_OVERHEAD], body[sizeof message + SORVEX_DATA_OVERHEAD];
    uint32_t publicLength = 0, privateLength = 0, packageLength = 0, bodyLength = 0;
    Sorvex_Session sender, receiver;

    if (Sorvex_InitLib(4) != Sorvex_Ok) return 10;
    if (Sorvex_GeneratePublicAndPrivateKey(publicKey, &publicLength, privateKey, &privateLength) != Sorvex_Ok ||
        publicLength != SORVEX_PUBLIC_KEY_SIZE)
        return 11;
    if (Sorvex_SetPBKeyAndPRKey(publicKey, publicLength, privateKey, privateLength) != Sorvex_Ok) return 12;
    /* ECDH of the own key pair with itself: a master key both Sessions share. */
    if (Sorvex_GenerateMasterKey(publicKey, masterKey) != Sorvex_Ok) return 13;
    if (Sorvex_GenerateSessionKey(sessionKey) != Sorvex_Ok) return 14;

    sender = Sorvex_CreateSession();
    receiver = Sorvex_CreateSession();
    if (sender == 0 || receiver == 0) return 15;
    if (Sorvex_SetKeyPairForSession(sender, 0, publicKey, masterKey) != Sorvex_Ok ||
        Sorvex_SetSessionEncKey(sender, sessionKey) != Sorvex_Ok ||
        Sorvex_SetKeyPairForSession(receiver, 0, publicKey, masterKey) != Sorvex_Ok ||
        Sorvex_SetSessionEncKey(receiver, sessionKey) != Sorvex_Ok)
        return 16;
    if (Sorvex_EncECDHDataPackage(sender, message, sizeof message, package, &packageLength) != Sorvex_Ok ||
        packageLength != sizeof package)
        return 17;
    if (Sorvex_DecECDHPackage(receiver, package, packageLength, body, &bodyLength) != Sorvex_Ok ||
        bodyLength != sizeof message || !same(body, message, bodyLength))
        return 18;
    /* A replay is refused: the result codes reach the host through the import. */
    if (Sorvex_DecECDHPackage(receiver, package, packageLength, body, &bodyLength) != Sorvex_ErrReplayedPackage)
        return 19;
    if (Sorvex_DestroySession(sender) != Sorvex_Ok || Sorvex_DestroySession(receiver) != Sorvex_Ok) return 20;
    if (Sorvex_FiniLib() != Sorvex_Ok) return 21;
    return 0;
}
