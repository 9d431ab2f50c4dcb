/* SPDX-License-Identifier: Apache-2.0 */
/*
 * A plain C host of the installed library: one handshake and one data
 * package each way, both sides in this one process. A real deployment runs
 * the client and the server in two processes; here they share the library's
 * process-wide state and take turns with the role (Sorvex_SetUserType)
 * before each of their steps. Prints OK and exits 0 when everything worked.
 */
#include <sorvex.h>

#include <stdio.h>
#include <string.h>

#define CHECK(call)                                                          \
    do {                                                                     \
        const uint32_t rc_ = (call);                                         \
        if (rc_ != Sorvex_Ok) {                                              \
            fprintf(stderr, "%s failed with result %u\n", #call,             \
                    (unsigned)rc_);                                          \
            return 1;                                                        \
        }                                                                    \
    } while (0)

enum { kServerKeyId = 5, kClientRole = 0, kServerRole = 1 };

struct KeyPair {
    uint8_t pub[SORVEX_KEY_DER_MAX];
    uint32_t pubLength;
    uint8_t priv[SORVEX_KEY_DER_MAX];
    uint32_t privLength;
};

static int expect_body(const char* who, const uint8_t* body, uint32_t length,
                       const char* text) {
    if (length != strlen(text) || memcmp(body, text, length) != 0) {
        fprintf(stderr, "%s received the wrong body\n", who);
        return 1;
    }
    return 0;
}

static int handshake(Sorvex_Session client, Sorvex_Session server,
                     const struct KeyPair* serverKeys) {
    static const char hello[] = "hello from the client";
    uint8_t masterKey[SORVEX_KEY_SIZE];
    uint8_t sessionKey[SORVEX_KEY_SIZE];
    uint8_t request[SORVEX_REQUEST_OVERHEAD + sizeof hello];
    uint8_t update[SORVEX_REQUEST_OVERHEAD];
    uint8_t body[SORVEX_REQUEST_PAYLOAD_MAX];
    uint8_t peer[SORVEX_PUBLIC_KEY_SIZE];
    uint32_t requestLength = 0, updateLength = 0, bodyLength = 0, peerLength = 0;

    /* Client: master key from its own private key and the server's public
     * key for the key id, a fresh session key, and the request. */
    Sorvex_SetUserType(kClientRole);
    CHECK(Sorvex_GenerateMasterKey(serverKeys->pub, masterKey));
    CHECK(Sorvex_GenerateSessionKey(sessionKey));
    CHECK(Sorvex_EncECDHReqPackage(client, kServerKeyId, masterKey, sessionKey,
                                   (const uint8_t*)hello, (uint16_t)(sizeof hello - 1),
                                   request, &requestLength));

    /* Server: opens the request (deriving the same master key from its key
     * pair under the key id) and answers with an update. */
    Sorvex_SetUserType(kServerRole);
    CHECK(Sorvex_DecECDHPackage(server, request, requestLength, body, &bodyLength));
    if (expect_body("the server", body, bodyLength, hello) != 0) return 1;
    CHECK(Sorvex_GetPeerPublickey(server, peer, &peerLength));
    CHECK(Sorvex_UpdateECDHReqPackage(server, kServerKeyId, peer, update, &updateLength));

    /* Client: opens the update and checks that it came from the server it
     * meant to talk to. The library accepts any sender key; this comparison
     * is the host's job. */
    Sorvex_SetUserType(kClientRole);
    CHECK(Sorvex_DecECDHPackage(client, update, updateLength, body, &bodyLength));
    CHECK(Sorvex_GetPeerPublickey(client, peer, &peerLength));
    if (peerLength != SORVEX_PUBLIC_KEY_SIZE ||
        memcmp(peer, serverKeys->pub, SORVEX_PUBLIC_KEY_SIZE) != 0) {
        fprintf(stderr, "the update does not carry the server's public key\n");
        return 1;
    }
    return 0;
}

static int exchange(Sorvex_Session from, Sorvex_Session to, const char* text) {
    uint8_t package[SORVEX_DATA_MAX + SORVEX_DATA_OVERHEAD];
    uint8_t body[SORVEX_DATA_MAX];
    uint32_t packageLength = 0, bodyLength = 0;
    CHECK(Sorvex_EncECDHDataPackage(from, (const uint8_t*)text, (uint32_t)strlen(text),
                                    package, &packageLength));
    CHECK(Sorvex_DecECDHPackage(to, package, packageLength, body, &bodyLength));
    return expect_body("the receiver", body, bodyLength, text);
}

int main(void) {
    struct KeyPair serverKeys, clientKeys;
    Sorvex_Session client = NULL, server = NULL;
    int failed = 1;

    CHECK(Sorvex_InitLib(16));
    CHECK(Sorvex_GeneratePublicAndPrivateKey(serverKeys.pub, &serverKeys.pubLength,
                                             serverKeys.priv, &serverKeys.privLength));
    CHECK(Sorvex_GeneratePublicAndPrivateKey(clientKeys.pub, &clientKeys.pubLength,
                                             clientKeys.priv, &clientKeys.privLength));
    Sorvex_SrvSetPBKeyAndPRKey(kServerKeyId, serverKeys.pub, serverKeys.pubLength,
                               serverKeys.priv, serverKeys.privLength);
    CHECK(Sorvex_SetPBKeyAndPRKey(clientKeys.pub, clientKeys.pubLength,
                                  clientKeys.priv, clientKeys.privLength));

    client = Sorvex_CreateSession();
    server = Sorvex_CreateSession();
    if (client != NULL && server != NULL && handshake(client, server, &serverKeys) == 0 &&
        exchange(client, server, "ping") == 0 && exchange(server, client, "pong") == 0) {
        failed = 0;
    }
    if (client != NULL) Sorvex_DestroySession(client);
    if (server != NULL) Sorvex_DestroySession(server);
    Sorvex_FiniLib();
    if (failed) {
        fprintf(stderr, "FAILED\n");
        return 1;
    }
    printf("OK\n");
    return 0;
}
