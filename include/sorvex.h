/*
 * sorvex.h - the public interface of the Sorvex key agreement and package
 * protection library.
 *
 * A client and a server agree on a 32-byte master key by ECDH on P-256, the
 * client sends a fresh 32-byte session key to the server in a request
 * package, and from then on both sides seal and open data packages
 * (ChaCha20 body, HMAC-SHA-256 tag). The library opens no socket and starts
 * no thread: the host carries every byte.
 *
 * Conventions shared by every export:
 *  - Every function that can fail returns a Sorvex_ResultCode as uint32_t;
 *    0 (Sorvex_Ok) is success. The first failing check decides the code.
 *  - Output buffers carry no capacity argument: each function documents the
 *    size the caller must provide.
 *  - Public keys are 91-byte DER SubjectPublicKeyInfo values of an
 *    uncompressed P-256 point; private keys are DER ECPrivateKey values of
 *    at most 122 bytes (128 is always enough); master and session keys are
 *    32 bytes.
 *  - The role is process-wide: Sorvex_SetUserType(0) client (the default),
 *    Sorvex_SetUserType(1) server.
 *  - A Sorvex_Session is used by one thread at a time; different Sessions
 *    and every other export may be used from any number of threads.
 */
#ifndef SORVEX_H
#define SORVEX_H

#include <stdint.h>

#if defined(_WIN32)
#  if defined(SORVEX_BUILDING_LIBRARY)
#    define SORVEX_API __declspec(dllexport)
#  elif defined(SORVEX_STATIC)
#    define SORVEX_API
#  else
#    define SORVEX_API __declspec(dllimport)
#  endif
#elif defined(__GNUC__)
#  define SORVEX_API __attribute__((visibility("default")))
#else
#  define SORVEX_API
#endif

#if defined(__cplusplus) && __cplusplus >= 201703L
#  define SORVEX_NODISCARD [[nodiscard]]
#elif defined(__GNUC__)
#  define SORVEX_NODISCARD __attribute__((warn_unused_result))
#else
#  define SORVEX_NODISCARD
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Result codes. The numbers are part of the interface and never change. */
typedef enum Sorvex_ResultCode {
    Sorvex_Ok                   = 0,  /* success, or nothing to do */
    Sorvex_ErrNullSession       = 2,  /* null Session (four exports, see below) */
    Sorvex_ErrBadStartMarker    = 6,  /* received package does not start with '$' */
    Sorvex_ErrPackageTooShort   = 8,  /* input shorter than the package it announces */
    Sorvex_ErrTagMismatch       = 9,  /* package tag does not verify */
    Sorvex_ErrTagCompute        = 10, /* the tag could not be computed */
    Sorvex_ErrBadFormatMarker   = 11, /* request package format marker is not 1 */
    Sorvex_ErrAes               = 13, /* AES step on the carried session key failed */
    Sorvex_ErrDataTooLong       = 14, /* more than 1152 (request) or 1200 (data) bytes */
    Sorvex_ErrMTKeyNotFound     = 15, /* no master key cache record matches */
    Sorvex_ErrDrbgSeed          = 16, /* seeding the random generator failed */
    Sorvex_ErrPkSetup           = 17, /* key container set-up failed */
    Sorvex_ErrKeyGen            = 18, /* curve load or key generation failed */
    Sorvex_ErrWritePBKey        = 19, /* public key DER could not be written */
    Sorvex_ErrWritePRKey        = 20, /* private key DER could not be written */
    Sorvex_ErrRandom            = 21, /* the random generator is not seeded or failed */
    Sorvex_ErrKeyParse          = 22, /* a private or peer public key does not parse */
    Sorvex_ErrEcdh              = 23, /* ECDH failed, or a key is not a valid P-256 key */
    Sorvex_ErrNoServerKey       = 24, /* no server key pair under the key id */
    Sorvex_ErrNotInited         = 26, /* Sorvex_FiniLib without Sorvex_InitLib */
    Sorvex_ErrInvalidParam      = 27, /* null pointer, zero or oversized length */
    Sorvex_ErrOutOfMemory       = 28, /* an allocation failed; nothing was changed */
    Sorvex_ErrReplayedPackage   = 29, /* data package already seen or older than the window */
    Sorvex_ErrSequenceExhausted = 30  /* the Session has sent 2^32 - 2 data packages */
} Sorvex_ResultCode;

/* Sizes of the fixed buffers of the interface. */
#define SORVEX_PUBLIC_KEY_SIZE       91u
#define SORVEX_KEY_DER_MAX           128u
#define SORVEX_KEY_SIZE              32u
#define SORVEX_DATA_MAX              1200u
#define SORVEX_REQUEST_PAYLOAD_MAX   1152u
#define SORVEX_DATA_OVERHEAD         43u   /* data package = data + 43 */
#define SORVEX_REQUEST_OVERHEAD      166u  /* request package = payload + 166 */
#define SORVEX_RECEIVED_BODY_MAX     1200u /* out of Sorvex_DecECDHPackage */

/* Opaque per-connection state. Null stands for no Session. */
typedef struct Sorvex_SessionObject* Sorvex_Session;

/* ---- Library ------------------------------------------------------------ */

/* Seeds the random generator and sets the master key cache capacity
 * (0 to 255; 0 keeps the request paths from using the cache). Call it before
 * anything that draws random bytes. A second call while initialised returns
 * 0 and changes nothing; a call after a failed seeding tries the seeding
 * again. Result: 0, 16. */
SORVEX_NODISCARD SORVEX_API uint32_t Sorvex_InitLib(uint8_t capacity);

/* Wipes the random generator and empties the master key cache and the server
 * key table. Keeps the role, the window size, the capacity and the own key
 * pair. Result: 0, or 26 when not initialised. */
SORVEX_API uint32_t Sorvex_FiniLib(void);

/* Sets the process-wide role: 0 client, 1 server. Other values are stored;
 * the request operations then do nothing. */
SORVEX_API void Sorvex_SetUserType(uint32_t type);

/* Sets the replay window of Sessions created afterwards to 2 * n bits
 * (n of 0 or 1 gives 2 bits; the value is clamped to 0xFFFFFFFE, and a
 * Session uses at most 65536 bits of it). */
SORVEX_API void Sorvex_SetPacketWindowSize(uint32_t n);

/* Draws a fresh 32-byte session key into out (32 bytes).
 * Result: 0; 27 out null; 21 the generator is not seeded or failed. */
SORVEX_NODISCARD SORVEX_API uint32_t Sorvex_GenerateSessionKey(uint8_t* out);

/* ---- Key pairs ---------------------------------------------------------- */

/* Generates a P-256 key pair. publicKey receives 91 bytes, privateKey at most
 * 122 bytes (give 128 for each); the lengths are stored through the length
 * pointers. Nothing is installed. Result: 0; 27 a pointer is null; 16 the
 * generator cannot be seeded (also before Sorvex_InitLib); 17, 18, 19, 20 a
 * step of the generation failed (after 20 the public key is delivered);
 * 21 the generator refused a draw (Sorvex_FiniLib ran meanwhile); 28 out of
 * memory (nothing written). */
SORVEX_NODISCARD SORVEX_API uint32_t Sorvex_GeneratePublicAndPrivateKey(
    uint8_t* publicKey, uint32_t* publicKeyLength,
    uint8_t* privateKey, uint32_t* privateKeyLength);

/* Installs the client's own key pair (DER, each at most 128 bytes) and
 * empties the master key cache. The keys are checked only when used.
 * Result: 0; 27 a pointer is null or a length is 0 or above 128. */
SORVEX_NODISCARD SORVEX_API uint32_t Sorvex_SetPBKeyAndPRKey(
    const uint8_t* publicKey, uint32_t publicKeyLength,
    const uint8_t* privateKey, uint32_t privateKeyLength);

/* Installs or replaces the server key pair under keyId. Request packages
 * name key ids 0 to 255. A length above 128, or a null pointer with a
 * nonzero length, leaves the table unchanged. */
SORVEX_API void Sorvex_SrvSetPBKeyAndPRKey(
    uint32_t keyId,
    const uint8_t* publicKey, uint32_t publicKeyLength,
    const uint8_t* privateKey, uint32_t privateKeyLength);

/* ---- Master keys -------------------------------------------------------- */

/* Client side: derives the 32-byte master key from the own private key and
 * the peer's 91-byte public key. Result: 0; 27 a pointer is null; 22 a key
 * does not parse; 23 a key is not a valid P-256 key or ECDH failed;
 * 21 the generator is not seeded; 28 out of memory. */
SORVEX_NODISCARD SORVEX_API uint32_t Sorvex_GenerateMasterKey(
    const uint8_t* peerPublicKey, uint8_t* masterKey);

/* Server side: the same with the private key installed under keyId.
 * Result: as Sorvex_GenerateMasterKey, and 24 when keyId is not installed. */
SORVEX_NODISCARD SORVEX_API uint32_t Sorvex_SrvGenerateMasterKey(
    uint32_t keyId, const uint8_t* peerPublicKey, uint8_t* masterKey);

/* Stores a master key (32 bytes) for a peer public key (91 bytes) in the
 * bounded first-in-first-out cache. Result: 0; 27 a pointer is null;
 * 28 out of memory. */
SORVEX_NODISCARD SORVEX_API uint32_t Sorvex_SaveMTKey(
    const uint8_t* peerPublicKey, const uint8_t* masterKey);

/* Finds the oldest cached master key for a peer public key (91 bytes) and
 * writes it to masterKey (32 bytes). Result: 0; 27 a pointer is null;
 * 15 no record matches. */
SORVEX_NODISCARD SORVEX_API uint32_t Sorvex_GetMTKey(
    const uint8_t* peerPublicKey, uint8_t* masterKey);

/* ---- Sessions ----------------------------------------------------------- */

/* Creates a Session; null when memory runs out. */
SORVEX_NODISCARD SORVEX_API Sorvex_Session Sorvex_CreateSession(void);

/* Wipes and releases a Session. Result: 0; 2 session null. */
SORVEX_API uint32_t Sorvex_DestroySession(Sorvex_Session session);

/* Copies the peer's public key (91 bytes) to out and stores 91 in
 * *outLength. The client must compare it with the server key it expects.
 * Result: 0; 27 a pointer is null. */
SORVEX_NODISCARD SORVEX_API uint32_t Sorvex_GetPeerPublickey(
    Sorvex_Session session, uint8_t* out, uint32_t* outLength);

/* Reads the Session's key pair: key id (1 byte), peer public key (91 bytes)
 * and master key (32 bytes). Writes nothing when the Session holds no key
 * pair (the result is 0 either way; pre-fill to tell).
 * Result: 0; 2 session null; 27 an output pointer is null. */
SORVEX_NODISCARD SORVEX_API uint32_t Sorvex_GetKeyPairFromSession(
    Sorvex_Session session, uint8_t* keyId, uint8_t* peerPublicKey,
    uint8_t* masterKey);

/* Sets the Session's key pair: key id, peer public key (91 bytes), master
 * key (32 bytes). Result: 0; 2 session null; 27 a key pointer is null. */
SORVEX_NODISCARD SORVEX_API uint32_t Sorvex_SetKeyPairForSession(
    Sorvex_Session session, uint8_t keyId, const uint8_t* peerPublicKey,
    const uint8_t* masterKey);

/* Sets the Session's session key (32 bytes). A different key starts a new
 * replay window. Result: 0; 27 a pointer is null. */
SORVEX_NODISCARD SORVEX_API uint32_t Sorvex_SetSessionEncKey(
    Sorvex_Session session, const uint8_t* key);

/* From now on data package tags of this Session (and the server's check of
 * received requests) are keyed with the session key instead of the master
 * key. Both peers must agree. Result: 0; 27 session null. */
SORVEX_NODISCARD SORVEX_API uint32_t Sorvex_EnableVerifyUseSessionKey(
    Sorvex_Session session);

/* ---- Packages ----------------------------------------------------------- */

/* Seals 1 to 1200 bytes of data into a data package. package must hold
 * dataLength + 43 bytes (1243 always suffices); *packageLength receives that
 * length. Result: 0; 27 a pointer is null or dataLength is 0; 14 more than
 * 1200 bytes; 30 the Session's sequence numbers are used up (start a new
 * handshake); 10 the tag could not be computed. */
SORVEX_NODISCARD SORVEX_API uint32_t Sorvex_EncECDHDataPackage(
    Sorvex_Session session, const uint8_t* data, uint32_t dataLength,
    uint8_t* package, uint32_t* packageLength);

/* The one entry point for received packages (data packages, and requests
 * in either role). packageLength is the number of bytes at package.
 * out needs 1200 bytes (a longer body is refused); *outLength receives the
 * body length. A request that fails any check changes nothing in the
 * Session. Result: 0 (also for unknown package types: nothing decoded); 27
 * a pointer is null; 6 no '$' start marker; 14 the header announces a body
 * over 1200 bytes (data) or 1152 (request); 8 the input is shorter than its
 * package; 9 the tag does not verify; 29 a data package replayed or older
 * than the replay window; 11 bad request format marker; 21, 22, 23, 24 the
 * master key of a request could not be derived; 13 AES failed; 10 tag
 * computation; 28 out of memory. */
SORVEX_NODISCARD SORVEX_API uint32_t Sorvex_DecECDHPackage(
    Sorvex_Session session, const uint8_t* package, uint32_t packageLength,
    uint8_t* out, uint32_t* outLength);

/* Builds a request package carrying sessionKey (32 bytes) under masterKey
 * (32 bytes), the own public key, keyId and an optional payload of at most
 * 1152 bytes (payload may be null only when payloadLength is 0). out must
 * hold payloadLength + 166 bytes; *outLength receives that length. Stores
 * both keys in the Session. In the server role keyId must be installed.
 * Result: 0 (also with a role other than 0 and 1: nothing built); 27 a
 * pointer is null; 24 server role and keyId not installed; 14 payload too
 * long; 13 AES failed; 10 tag computation. */
SORVEX_NODISCARD SORVEX_API uint32_t Sorvex_EncECDHReqPackage(
    Sorvex_Session session, uint8_t keyId, const uint8_t* masterKey,
    const uint8_t* sessionKey, const uint8_t* payload, uint16_t payloadLength,
    uint8_t* out, uint32_t* outLength);

/* Reads the key id (1 byte) and the sender's public key (91 bytes) out of a
 * received request of length bytes, without checking its tag.
 * Result: 0; 27 a pointer is null; 8 too short; 11 bad format marker. */
SORVEX_NODISCARD SORVEX_API uint32_t Sorvex_GetPublicKeyFromReq(
    const uint8_t* package, uint32_t length, uint8_t* keyId,
    uint8_t* publicKey);

/* Server reception of a request into the caller's buffers instead of the
 * Session: bodyLength is the body length L of the request, and the caller
 * vouches that package holds 166 + E + L bytes (E the byte at offset 2).
 * out receives L bytes, masterKey 32, peerPublicKey 91 (also read for the
 * reuse of the Session's master key), sessionKey 32 (read as the tag key
 * when the Session verifies with the session key; may be null otherwise).
 * The buffers and the master key cache are written only on success.
 * Result: 0; 2 session null; 27 another pointer is null; 14 bodyLength over
 * 1152; 11 bad format marker; 24, 22, 23, 21 derivation; 10 tag
 * computation; 9 tag mismatch; 13 AES failed; 28 out of memory. */
SORVEX_NODISCARD SORVEX_API uint32_t Sorvex_SrvDecECDHReqPackage(
    Sorvex_Session session, const uint8_t* package, uint32_t bodyLength,
    uint8_t* out, uint32_t* outLength, uint8_t* masterKey,
    uint8_t* sessionKey, uint8_t* peerPublicKey);

/* Answers a request just received on this Session with a body-less request
 * (166 bytes in out) that carries the Session's session key under the master
 * key for peerPublicKey (91 bytes) and keyId. Does nothing (result 0) unless
 * the last package handed to Sorvex_DecECDHPackage was a request, or with a
 * role other than 0 and 1. Result: 0; 27 a pointer is null; 24 server role
 * and keyId not installed; 21, 22, 23 derivation; 13 AES; 10 tag; 28 out of
 * memory. */
SORVEX_NODISCARD SORVEX_API uint32_t Sorvex_UpdateECDHReqPackage(
    Sorvex_Session session, uint8_t keyId, const uint8_t* peerPublicKey,
    uint8_t* out, uint32_t* outLength);

#ifdef __cplusplus
}
#endif

#endif /* SORVEX_H */
