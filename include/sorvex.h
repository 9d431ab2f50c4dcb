/* SPDX-License-Identifier: Apache-2.0 */
/**
 * @file sorvex.h
 * @brief The public interface of the Sorvex key agreement and package
 * protection library.
 *
 * @defgroup sorvex Sorvex C interface
 * @brief ECDH key agreement on P-256 and protected packages, for a host
 * that carries the bytes.
 *
 * A client and a server agree on a 32-byte master key by ECDH on P-256, the
 * client sends a fresh 32-byte session key to the server in a request
 * package, and from then on both sides seal and open data packages
 * (ChaCha20 body, HMAC-SHA-256 tag). The library opens no socket and starts
 * no thread: the host carries every byte. The C++ interface sorvex.hpp
 * (its reference: cpp/index.html beside this one) wraps these exports.
 *
 * Conventions shared by every export:
 *  - Every function that can fail returns a value of the enum
 *    #Sorvex_ResultCode as a uint32_t; #Sorvex_Ok (0) is success. The first
 *    failing check decides the code.
 *  - Output buffers carry no capacity argument: each function documents the
 *    size the caller must provide.
 *  - Public keys are 91-byte DER SubjectPublicKeyInfo values of an
 *    uncompressed P-256 point (#SORVEX_PUBLIC_KEY_SIZE); private keys are DER
 *    ECPrivateKey values of at most 122 bytes (#SORVEX_KEY_DER_MAX, 128, is
 *    always enough); master and session keys are 32 bytes (#SORVEX_KEY_SIZE).
 *  - The role is process-wide: Sorvex_SetUserType() with 0 client (the
 *    default), 1 server; a Session may take a role of its own instead
 *    (Sorvex_SetSessionRole()), so that one process serves both ends.
 *  - A #Sorvex_Session is used by one thread at a time; different Sessions
 *    and every other export may be used from any number of threads.
 * @{
 */
#ifndef SORVEX_H
#define SORVEX_H

#include <stdint.h>

/** @name Version of this header
 * The release the header belongs to; the shared library's soname carries
 * the major version (libsorvex.so.1), and a host built against 1.x runs
 * with any later 1.y.
 * @{ */
/** Major version: changes only with an incompatible interface. */
#define SORVEX_VERSION_MAJOR 1
/** Minor version: grows with compatible additions. */
#define SORVEX_VERSION_MINOR 2
/** Patch version: fixes only. */
#define SORVEX_VERSION_PATCH 0
/** The version as text, "MAJOR.MINOR.PATCH". */
#define SORVEX_VERSION_STRING "1.2.0"
/** The version as one number, MAJOR * 10000 + MINOR * 100 + PATCH, for
 *  comparisons in the preprocessor. */
#define SORVEX_VERSION_NUMBER \
    (SORVEX_VERSION_MAJOR * 10000 + SORVEX_VERSION_MINOR * 100 + SORVEX_VERSION_PATCH)
/** @} */

/** @cond SORVEX_INTERNAL */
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
/** @endcond */

#ifdef __cplusplus
extern "C" {
#endif

/**
 * @brief The result codes every export returns as a uint32_t.
 *
 * The numbers are part of the interface and never change.
 */
typedef enum Sorvex_ResultCode {
    Sorvex_Ok                   = 0,  /**< success, or nothing to do in this role or state */
    Sorvex_ErrNullSession       = 2,  /**< null Session (Sorvex_DestroySession(), Sorvex_GetKeyPairFromSession(),
                                           Sorvex_SetKeyPairForSession(), Sorvex_SrvDecECDHReqPackage()) */
    Sorvex_ErrBadStartMarker    = 6,  /**< a received package does not start with '$' */
    Sorvex_ErrPackageTooShort   = 8,  /**< the input is shorter than the package it announces */
    Sorvex_ErrTagMismatch       = 9,  /**< the package tag does not verify */
    Sorvex_ErrTagCompute        = 10, /**< the tag could not be computed */
    Sorvex_ErrBadFormatMarker   = 11, /**< a request package's format marker is not 1 */
    Sorvex_ErrAes               = 13, /**< the AES step on the carried session key failed */
    Sorvex_ErrDataTooLong       = 14, /**< more than 1152 (request) or 1200 (data) bytes */
    Sorvex_ErrMTKeyNotFound     = 15, /**< no master key cache record matches */
    Sorvex_ErrDrbgSeed          = 16, /**< seeding the random generator failed */
    Sorvex_ErrPkSetup           = 17, /**< key container set-up failed */
    Sorvex_ErrKeyGen            = 18, /**< curve load or key generation failed */
    Sorvex_ErrWritePBKey        = 19, /**< the public key DER could not be written */
    Sorvex_ErrWritePRKey        = 20, /**< the private key DER could not be written */
    Sorvex_ErrRandom            = 21, /**< the random generator is not seeded, or failed */
    Sorvex_ErrKeyParse          = 22, /**< a private key or peer public key does not parse */
    Sorvex_ErrEcdh              = 23, /**< ECDH failed, or a key is not a valid P-256 key */
    Sorvex_ErrNoServerKey       = 24, /**< no server key pair under the key id */
    Sorvex_ErrNotInited         = 26, /**< Sorvex_FiniLib() without Sorvex_InitLib() */
    Sorvex_ErrInvalidParam      = 27, /**< a null pointer, a zero length, or a key longer than 128 bytes */
    Sorvex_ErrOutOfMemory       = 28, /**< an allocation failed; nothing was changed */
    Sorvex_ErrReplayedPackage   = 29, /**< a data package already accepted, or older than the replay window;
                                           with the hardened profile also a request on a Session that runs it */
    Sorvex_ErrSequenceExhausted = 30, /**< the Session has sent 2^32 - 2 data packages: run a new handshake */
    Sorvex_ErrProfileRequired   = 31, /**< a Session set to require the hardened profile received a package
                                           without it, or its peer answered without taking it */
    Sorvex_ErrNoSessionKey      = 32, /**< a data package sealed or opened on a Session whose session key
                                           was never set (by a handshake, a request or Sorvex_SetSessionEncKey()) */
    Sorvex_ErrWrongRole         = 33  /**< a package meant for the other role: a request received in the
                                           client role, or a server's answer in the server role (see
                                           Sorvex_SetSessionRole() for the cases the library can tell) */
} Sorvex_ResultCode;

/** @name Sizes of the fixed buffers of the interface
 * @{ */
/** A public key: DER SubjectPublicKeyInfo of an uncompressed P-256 point. */
#define SORVEX_PUBLIC_KEY_SIZE       91u
/** Room for a key DER (a private key is at most 122 bytes). */
#define SORVEX_KEY_DER_MAX           128u
/** A master key or a session key. */
#define SORVEX_KEY_SIZE              32u
/** Most data in one data package. */
#define SORVEX_DATA_MAX              1200u
/** Most payload in one request package. */
#define SORVEX_REQUEST_PAYLOAD_MAX   1152u
/** A data package is its data plus this many bytes. */
#define SORVEX_DATA_OVERHEAD         43u
/** A request package is its payload plus this many bytes. */
#define SORVEX_REQUEST_OVERHEAD      166u
/** The largest body Sorvex_DecECDHPackage() writes: its output needs this
 *  many bytes (a longer announced body is refused). */
#define SORVEX_RECEIVED_BODY_MAX     1200u
/** With the hardened profile (Sorvex_SetSessionProfile()) a package carries
 *  at most 64 extension bytes: a data package is at most its data plus this
 *  many bytes (a Session set to offer may end up sending either form). */
#define SORVEX_HARDENED_DATA_OVERHEAD    107u
/** With the hardened profile a request is at most its payload plus this many bytes. */
#define SORVEX_HARDENED_REQUEST_OVERHEAD 230u
/** @} */

/** @name Profiles of Sorvex_SetSessionProfile()
 * @{ */
/** The default: every package exactly as without the profile. */
#define SORVEX_PROFILE_BASE     0u
/** Hardened when the peer takes it, base otherwise. */
#define SORVEX_PROFILE_OFFER    1u
/** Hardened only (version 1 or 2); anything else is refused with 31 (Sorvex_ErrProfileRequired). */
#define SORVEX_PROFILE_REQUIRE  2u
/** Version 2 of the hardened profile only; version 1 and base are refused with 31. */
#define SORVEX_PROFILE_REQUIRE_V2 3u
/** @} */

/** @name Roles of Sorvex_SetSessionRole()
 * @{ */
/** The Session acts as a client. */
#define SORVEX_ROLE_CLIENT   0u
/** The Session acts as a server. */
#define SORVEX_ROLE_SERVER   1u
/** The default: the Session acts in the process-wide role of Sorvex_SetUserType(). */
#define SORVEX_ROLE_PROCESS  2u
/** @} */

/** @brief Opaque per-connection state; null stands for no Session. */
typedef struct Sorvex_SessionObject* Sorvex_Session;

/* ---- Library ------------------------------------------------------------ */

/**
 * @brief Seeds the random generator and sets the master key cache capacity.
 *
 * Call it before anything that draws random bytes. A second call while
 * initialised changes nothing; a call after a failed seeding tries the
 * seeding again.
 *
 * @param capacity records the master key cache holds, 0 to 255; 0 keeps
 *        the request paths from using the cache.
 * @return a value of #Sorvex_ResultCode, one of:
 * @retval Sorvex_Ok initialised, or already initialised
 * @retval Sorvex_ErrDrbgSeed the random generator could not be seeded
 */
SORVEX_NODISCARD SORVEX_API uint32_t Sorvex_InitLib(uint8_t capacity);

/**
 * @brief Wipes the random generator and empties the master key cache and
 * the server key table.
 *
 * Keeps the role, the window size, the capacity and the own key pair.
 *
 * @return a value of #Sorvex_ResultCode, one of:
 * @retval Sorvex_Ok done
 * @retval Sorvex_ErrNotInited the library was not initialised
 */
SORVEX_API uint32_t Sorvex_FiniLib(void);

/**
 * @brief Sets the process-wide role.
 *
 * Sessions that follow it (the default, #SORVEX_ROLE_PROCESS) act in it;
 * a Session given a role of its own with Sorvex_SetSessionRole() does not.
 *
 * @param type 0 client (the default), 1 server. Other values are stored;
 *        the request operations then do nothing.
 */
SORVEX_API void Sorvex_SetUserType(uint32_t type);

/**
 * @brief Sets the replay window of Sessions created afterwards to 2 * n bits.
 *
 * @param n half the window size in bits: 0 or 1 give 2 bits; the window
 *        size is clamped to 0xFFFFFFFE, and a Session uses at most 65536
 *        bits of it.
 */
SORVEX_API void Sorvex_SetPacketWindowSize(uint32_t n);

/**
 * @brief Draws a fresh session key.
 *
 * @param[out] out receives the key: #SORVEX_KEY_SIZE (32) bytes.
 * @return a value of #Sorvex_ResultCode, one of:
 * @retval Sorvex_Ok the key was written
 * @retval Sorvex_ErrInvalidParam out is null
 * @retval Sorvex_ErrRandom the generator is not seeded or failed; nothing
 *         was written
 */
SORVEX_NODISCARD SORVEX_API uint32_t Sorvex_GenerateSessionKey(uint8_t* out);

/* ---- Key pairs ---------------------------------------------------------- */

/**
 * @brief Generates a P-256 key pair, as DER; nothing is installed.
 *
 * @param[out] publicKey receives the public key: 91 bytes (give
 *        #SORVEX_KEY_DER_MAX, 128).
 * @param[out] publicKeyLength receives the length of the public key.
 * @param[out] privateKey receives the private key: at most 122 bytes (give
 *        #SORVEX_KEY_DER_MAX, 128).
 * @param[out] privateKeyLength receives the length of the private key.
 * @return a value of #Sorvex_ResultCode, one of:
 * @retval Sorvex_Ok both keys were written
 * @retval Sorvex_ErrInvalidParam a pointer is null
 * @retval Sorvex_ErrDrbgSeed the generator cannot be seeded (also before
 *         Sorvex_InitLib())
 * @retval Sorvex_ErrPkSetup the key container could not be set up
 * @retval Sorvex_ErrKeyGen the curve could not be loaded or the generation
 *         failed
 * @retval Sorvex_ErrRandom the generator refused a draw (Sorvex_FiniLib()
 *         ran meanwhile); nothing was written
 * @retval Sorvex_ErrWritePBKey the public key DER could not be written
 * @retval Sorvex_ErrWritePRKey the private key DER could not be written
 *         (the public key is delivered)
 * @retval Sorvex_ErrOutOfMemory memory ran out; nothing was written
 */
SORVEX_NODISCARD SORVEX_API uint32_t Sorvex_GeneratePublicAndPrivateKey(
    uint8_t* publicKey, uint32_t* publicKeyLength,
    uint8_t* privateKey, uint32_t* privateKeyLength);

/**
 * @brief Installs the client's own key pair and empties the master key
 * cache.
 *
 * The private key is parsed here, once; a key that does not parse is
 * installed all the same, and every derivation with it reports why.
 *
 * @param publicKey the public key DER.
 * @param publicKeyLength its length, 1 to 128.
 * @param privateKey the private key DER.
 * @param privateKeyLength its length, 1 to 128.
 * @return a value of #Sorvex_ResultCode, one of:
 * @retval Sorvex_Ok installed
 * @retval Sorvex_ErrInvalidParam a pointer is null or a length is 0 or
 *         above 128; nothing was changed
 * @retval Sorvex_ErrOutOfMemory memory ran out while the private key was
 *         parsed; nothing was changed (the earlier key pair stays in use)
 */
SORVEX_NODISCARD SORVEX_API uint32_t Sorvex_SetPBKeyAndPRKey(
    const uint8_t* publicKey, uint32_t publicKeyLength,
    const uint8_t* privateKey, uint32_t privateKeyLength);

/**
 * @brief Installs or replaces the server key pair under a key id.
 *
 * A length above 128, or a null pointer with a nonzero length, leaves the
 * table unchanged, and so does running out of memory (while the private key
 * is parsed or the table grows). Otherwise the private key is parsed here,
 * once; a key that does not parse is installed all the same, and every
 * derivation with it reports why.
 *
 * @param keyId the key id; request packages name key ids 0 to 255.
 * @param publicKey the public key DER.
 * @param publicKeyLength its length, at most 128.
 * @param privateKey the private key DER.
 * @param privateKeyLength its length, at most 128.
 */
SORVEX_API void Sorvex_SrvSetPBKeyAndPRKey(
    uint32_t keyId,
    const uint8_t* publicKey, uint32_t publicKeyLength,
    const uint8_t* privateKey, uint32_t privateKeyLength);

/* ---- Master keys -------------------------------------------------------- */

/**
 * @brief Client side: derives the master key from the own private key and
 * the peer's public key.
 *
 * @param peerPublicKey the peer's public key: #SORVEX_PUBLIC_KEY_SIZE (91)
 *        bytes.
 * @param[out] masterKey receives the master key: #SORVEX_KEY_SIZE (32)
 *        bytes.
 * @return a value of #Sorvex_ResultCode, one of:
 * @retval Sorvex_Ok the master key was written
 * @retval Sorvex_ErrInvalidParam a pointer is null
 * @retval Sorvex_ErrKeyParse a key does not parse
 * @retval Sorvex_ErrEcdh a key is not a valid P-256 key, or ECDH failed
 * @retval Sorvex_ErrRandom the generator is not seeded
 * @retval Sorvex_ErrOutOfMemory memory ran out; nothing was written
 */
SORVEX_NODISCARD SORVEX_API uint32_t Sorvex_GenerateMasterKey(
    const uint8_t* peerPublicKey, uint8_t* masterKey);

/**
 * @brief Server side: derives the master key from the private key installed
 * under a key id and the peer's public key.
 *
 * @param keyId the key id of the server key pair (Sorvex_SrvSetPBKeyAndPRKey()).
 * @param peerPublicKey the peer's public key: #SORVEX_PUBLIC_KEY_SIZE (91)
 *        bytes.
 * @param[out] masterKey receives the master key: #SORVEX_KEY_SIZE (32)
 *        bytes.
 * @return a value of #Sorvex_ResultCode, one of:
 * @retval Sorvex_Ok the master key was written
 * @retval Sorvex_ErrInvalidParam a pointer is null
 * @retval Sorvex_ErrNoServerKey no key pair is installed under keyId
 * @retval Sorvex_ErrKeyParse a key does not parse
 * @retval Sorvex_ErrEcdh a key is not a valid P-256 key, or ECDH failed
 * @retval Sorvex_ErrRandom the generator is not seeded
 */
SORVEX_NODISCARD SORVEX_API uint32_t Sorvex_SrvGenerateMasterKey(
    uint32_t keyId, const uint8_t* peerPublicKey, uint8_t* masterKey);

/**
 * @brief Stores a master key for a peer public key in the bounded
 * first-in-first-out cache.
 *
 * @param peerPublicKey the peer's public key: #SORVEX_PUBLIC_KEY_SIZE (91)
 *        bytes.
 * @param masterKey the master key: #SORVEX_KEY_SIZE (32) bytes.
 * @return a value of #Sorvex_ResultCode, one of:
 * @retval Sorvex_Ok stored (or nothing to do with a capacity of 0)
 * @retval Sorvex_ErrInvalidParam a pointer is null
 * @retval Sorvex_ErrOutOfMemory memory ran out; the cache is unchanged
 */
SORVEX_NODISCARD SORVEX_API uint32_t Sorvex_SaveMTKey(
    const uint8_t* peerPublicKey, const uint8_t* masterKey);

/**
 * @brief Finds the oldest cached master key for a peer public key.
 *
 * @param peerPublicKey the peer's public key: #SORVEX_PUBLIC_KEY_SIZE (91)
 *        bytes.
 * @param[out] masterKey receives the master key: #SORVEX_KEY_SIZE (32)
 *        bytes.
 * @return a value of #Sorvex_ResultCode, one of:
 * @retval Sorvex_Ok found and written
 * @retval Sorvex_ErrInvalidParam a pointer is null
 * @retval Sorvex_ErrMTKeyNotFound no record matches; nothing was written
 */
SORVEX_NODISCARD SORVEX_API uint32_t Sorvex_GetMTKey(
    const uint8_t* peerPublicKey, uint8_t* masterKey);

/* ---- Sessions ----------------------------------------------------------- */

/**
 * @brief Creates a Session.
 *
 * @return the new Session, or null when memory runs out.
 */
SORVEX_NODISCARD SORVEX_API Sorvex_Session Sorvex_CreateSession(void);

/**
 * @brief Wipes and releases a Session.
 *
 * @param session the Session; it must not be used afterwards.
 * @return a value of #Sorvex_ResultCode, one of:
 * @retval Sorvex_Ok released
 * @retval Sorvex_ErrNullSession session is null
 */
SORVEX_API uint32_t Sorvex_DestroySession(Sorvex_Session session);

/**
 * @brief Copies the peer's public key out of a Session.
 *
 * The client must compare it with the server key it expects: the library
 * proves that the peer holds the private key of the key it sent, not that
 * it is the key the client meant.
 *
 * @param session the Session.
 * @param[out] out receives the key: #SORVEX_PUBLIC_KEY_SIZE (91) bytes.
 * @param[out] outLength receives 91.
 * @return a value of #Sorvex_ResultCode, one of:
 * @retval Sorvex_Ok copied
 * @retval Sorvex_ErrInvalidParam a pointer (the Session included) is null
 */
SORVEX_NODISCARD SORVEX_API uint32_t Sorvex_GetPeerPublickey(
    Sorvex_Session session, uint8_t* out, uint32_t* outLength);

/**
 * @brief Reads the Session's key pair: key id, peer public key and master
 * key.
 *
 * Writes nothing when the Session holds no key pair (the result is
 * #Sorvex_Ok either way; pre-fill the buffers to tell).
 *
 * @param session the Session.
 * @param[out] keyId receives the key id: 1 byte.
 * @param[out] peerPublicKey receives the peer public key:
 *        #SORVEX_PUBLIC_KEY_SIZE (91) bytes.
 * @param[out] masterKey receives the master key: #SORVEX_KEY_SIZE (32) bytes.
 * @return a value of #Sorvex_ResultCode, one of:
 * @retval Sorvex_Ok read, or no key pair to read
 * @retval Sorvex_ErrNullSession session is null
 * @retval Sorvex_ErrInvalidParam an output pointer is null
 */
SORVEX_NODISCARD SORVEX_API uint32_t Sorvex_GetKeyPairFromSession(
    Sorvex_Session session, uint8_t* keyId, uint8_t* peerPublicKey,
    uint8_t* masterKey);

/**
 * @brief Sets the Session's key pair: key id, peer public key and master
 * key.
 *
 * @param session the Session.
 * @param keyId the key id.
 * @param peerPublicKey the peer public key: #SORVEX_PUBLIC_KEY_SIZE (91)
 *        bytes.
 * @param masterKey the master key: #SORVEX_KEY_SIZE (32) bytes.
 * @return a value of #Sorvex_ResultCode, one of:
 * @retval Sorvex_Ok set
 * @retval Sorvex_ErrNullSession session is null
 * @retval Sorvex_ErrInvalidParam a key pointer is null
 * @retval Sorvex_ErrProfileRequired the Session runs, or has run, the
 *         hardened profile, whose keys come from its handshake only;
 *         nothing is changed
 */
SORVEX_NODISCARD SORVEX_API uint32_t Sorvex_SetKeyPairForSession(
    Sorvex_Session session, uint8_t keyId, const uint8_t* peerPublicKey,
    const uint8_t* masterKey);

/**
 * @brief Sets the Session's session key.
 *
 * A key different from the Session's current one starts a new replay
 * window.
 *
 * @param session the Session.
 * @param key the session key: #SORVEX_KEY_SIZE (32) bytes.
 * @return a value of #Sorvex_ResultCode, one of:
 * @retval Sorvex_Ok set
 * @retval Sorvex_ErrInvalidParam a pointer (the Session included) is null
 * @retval Sorvex_ErrProfileRequired the Session runs, or has run, the
 *         hardened profile (a new key would restart its replay window);
 *         nothing is changed
 */
SORVEX_NODISCARD SORVEX_API uint32_t Sorvex_SetSessionEncKey(
    Sorvex_Session session, const uint8_t* key);

/**
 * @brief Keys the Session's tags with the session key instead of the master
 * key.
 *
 * From now on the data package tags of this Session (and the server's
 * check of received requests) use the session key. Both peers must agree.
 *
 * @param session the Session.
 * @return a value of #Sorvex_ResultCode, one of:
 * @retval Sorvex_Ok switched
 * @retval Sorvex_ErrInvalidParam session is null
 */
SORVEX_NODISCARD SORVEX_API uint32_t Sorvex_EnableVerifyUseSessionKey(
    Sorvex_Session session);

/* ---- Packages ----------------------------------------------------------- */

/**
 * @brief Seals data into a data package.
 *
 * @param session the Session, with its keys from a handshake.
 * @param data the data: 1 to #SORVEX_DATA_MAX (1200) bytes.
 * @param dataLength its length.
 * @param[out] package receives the package: dataLength + 43 bytes
 *        (#SORVEX_DATA_OVERHEAD; 1243 always suffice), with the hardened
 *        profile dataLength + 60 (give #SORVEX_HARDENED_DATA_OVERHEAD, 107).
 * @param[out] packageLength receives the package length.
 * @return a value of #Sorvex_ResultCode, one of:
 * @retval Sorvex_Ok sealed
 * @retval Sorvex_ErrInvalidParam a pointer is null or dataLength is 0
 * @retval Sorvex_ErrDataTooLong dataLength is above 1200
 * @retval Sorvex_ErrNoSessionKey the Session's session key was never set:
 *         run a handshake, or set one with Sorvex_SetSessionEncKey()
 * @retval Sorvex_ErrSequenceExhausted the Session's sequence numbers are
 *         used up; start a new handshake
 * @retval Sorvex_ErrProfileRequired the Session requires the hardened
 *         profile and has not run its handshake
 * @retval Sorvex_ErrTagCompute the tag could not be computed
 */
SORVEX_NODISCARD SORVEX_API uint32_t Sorvex_EncECDHDataPackage(
    Sorvex_Session session, const uint8_t* data, uint32_t dataLength,
    uint8_t* package, uint32_t* packageLength);

/**
 * @brief Opens a received package: the one entry point for data packages,
 * and for requests in either role.
 *
 * @param session the Session the package arrived on.
 * @param package the received bytes.
 * @param packageLength the number of bytes at package.
 * @param[out] out receives the body: give #SORVEX_RECEIVED_BODY_MAX (1200)
 *        bytes (a header that announces a longer body is refused).
 * @param[out] outLength receives the body length.
 * @return a value of #Sorvex_ResultCode, one of:
 * @retval Sorvex_Ok opened (also for unknown package types: nothing
 *         decoded)
 * @retval Sorvex_ErrInvalidParam a pointer is null
 * @retval Sorvex_ErrBadStartMarker no '$' start marker
 * @retval Sorvex_ErrDataTooLong the header announces a body over 1200
 *         bytes (data package) or 1152 (request); nothing was written
 * @retval Sorvex_ErrPackageTooShort the input is shorter than its package
 * @retval Sorvex_ErrNoSessionKey a data package on a Session whose session
 *         key was never set
 * @retval Sorvex_ErrTagMismatch the tag does not verify
 * @retval Sorvex_ErrWrongRole a request that is meant for the other role
 *         (see Sorvex_SetSessionRole()); nothing was changed
 * @retval Sorvex_ErrReplayedPackage a data package replayed, or older than
 *         the replay window; a request on a Session that runs hardened, or
 *         on a server Session that verified an offer and has not answered it
 * @retval Sorvex_ErrProfileRequired the Session requires the hardened
 *         profile (or has run it) and the package (or the peer's answer)
 *         lacks it; a sealed package before the hardened handshake is
 *         complete (it opens once it is); an answer showing that the
 *         client's offer was cut out on the way
 * @retval Sorvex_ErrBadFormatMarker a request's format marker is not 1
 * @retval Sorvex_ErrRandom the master key of a request could not be
 *         derived: the generator is not seeded
 * @retval Sorvex_ErrKeyParse the master key of a request could not be
 *         derived: a key does not parse
 * @retval Sorvex_ErrEcdh the master key of a request could not be derived:
 *         a key is not a valid P-256 key, or ECDH failed
 * @retval Sorvex_ErrNoServerKey server role, and no key pair under the
 *         request's key id
 * @retval Sorvex_ErrAes the AES step on the carried session key failed
 * @retval Sorvex_ErrTagCompute the tag could not be computed
 * @retval Sorvex_ErrOutOfMemory memory ran out
 *
 * A request that fails any check changes nothing in the Session and saves
 * nothing in the master key cache.
 */
SORVEX_NODISCARD SORVEX_API uint32_t Sorvex_DecECDHPackage(
    Sorvex_Session session, const uint8_t* package, uint32_t packageLength,
    uint8_t* out, uint32_t* outLength);

/**
 * @brief Builds a request package that carries a session key under a master
 * key, the own public key, a key id and an optional payload.
 *
 * Stores both keys in the Session. In the server role keyId must be
 * installed.
 *
 * @param session the Session.
 * @param keyId the key id of the server key pair the request is meant for.
 * @param masterKey the master key: #SORVEX_KEY_SIZE (32) bytes.
 * @param sessionKey the session key to carry: #SORVEX_KEY_SIZE (32) bytes.
 * @param payload the payload, at most #SORVEX_REQUEST_PAYLOAD_MAX (1152)
 *        bytes; may be null only when payloadLength is 0.
 * @param payloadLength its length.
 * @param[out] out receives the package: payloadLength + 166 bytes
 *        (#SORVEX_REQUEST_OVERHEAD); a client whose Session chose the
 *        hardened profile adds its offer: payloadLength + 216 (give
 *        #SORVEX_HARDENED_REQUEST_OVERHEAD, 230).
 * @param[out] outLength receives the package length.
 * @return a value of #Sorvex_ResultCode, one of:
 * @retval Sorvex_Ok built (also with a role other than 0 and 1: nothing
 *         built)
 * @retval Sorvex_ErrInvalidParam a pointer is null
 * @retval Sorvex_ErrNoServerKey server role, and keyId is not installed
 * @retval Sorvex_ErrDataTooLong the payload is longer than 1152 bytes
 * @retval Sorvex_ErrRandom the offer's nonce could not be drawn
 * @retval Sorvex_ErrAes the AES step on the session key failed
 * @retval Sorvex_ErrTagCompute the tag could not be computed
 */
SORVEX_NODISCARD SORVEX_API uint32_t Sorvex_EncECDHReqPackage(
    Sorvex_Session session, uint8_t keyId, const uint8_t* masterKey,
    const uint8_t* sessionKey, const uint8_t* payload, uint16_t payloadLength,
    uint8_t* out, uint32_t* outLength);

/**
 * @brief Reads the key id and the sender's public key out of a received
 * request, without checking its tag.
 *
 * @param package the received bytes.
 * @param length the number of bytes at package.
 * @param[out] keyId receives the key id: 1 byte.
 * @param[out] publicKey receives the sender's public key:
 *        #SORVEX_PUBLIC_KEY_SIZE (91) bytes.
 * @return a value of #Sorvex_ResultCode, one of:
 * @retval Sorvex_Ok read
 * @retval Sorvex_ErrInvalidParam a pointer is null
 * @retval Sorvex_ErrPackageTooShort the input is too short for a request
 * @retval Sorvex_ErrBadFormatMarker the format marker is not 1
 */
SORVEX_NODISCARD SORVEX_API uint32_t Sorvex_GetPublicKeyFromReq(
    const uint8_t* package, uint32_t length, uint8_t* keyId,
    uint8_t* publicKey);

/**
 * @brief Server reception of a request into the caller's buffers instead of
 * the Session.
 *
 * @param session the Session; its tag key setting decides the tag key.
 * @param package the request. The caller vouches that it holds
 *        166 + E + bodyLength bytes (E the byte at offset 2).
 * @param bodyLength the body length L of the request.
 * @param[out] out receives the body: L bytes.
 * @param[out] outLength receives L.
 * @param[out] masterKey receives the master key: #SORVEX_KEY_SIZE (32)
 *        bytes.
 * @param[in,out] sessionKey receives the carried session key:
 *        #SORVEX_KEY_SIZE (32) bytes; read as the tag key when the Session
 *        verifies with the session key, and may be null otherwise.
 * @param[in,out] peerPublicKey receives the sender's public key:
 *        #SORVEX_PUBLIC_KEY_SIZE (91) bytes; also read for the reuse of the
 *        Session's master key.
 * @return a value of #Sorvex_ResultCode, one of:
 * @retval Sorvex_Ok received
 * @retval Sorvex_ErrNullSession session is null
 * @retval Sorvex_ErrInvalidParam another pointer is null
 * @retval Sorvex_ErrDataTooLong bodyLength is over 1152
 * @retval Sorvex_ErrBadFormatMarker the format marker is not 1
 * @retval Sorvex_ErrNoServerKey no key pair under the request's key id
 * @retval Sorvex_ErrKeyParse a key does not parse
 * @retval Sorvex_ErrEcdh a key is not a valid P-256 key, or ECDH failed
 * @retval Sorvex_ErrRandom the generator is not seeded
 * @retval Sorvex_ErrTagCompute the tag could not be computed
 * @retval Sorvex_ErrTagMismatch the tag does not verify
 * @retval Sorvex_ErrAes the AES step on the carried session key failed
 * @retval Sorvex_ErrOutOfMemory memory ran out
 * @retval Sorvex_ErrProfileRequired the Session requires the hardened
 *         profile, which this reception cannot run (its keys stay outside
 *         the Session)
 * @retval Sorvex_ErrReplayedPackage the Session runs hardened
 *
 * The caller's buffers and the master key cache are written only on
 * success.
 *
 * What the Session keeps: on success it takes the request's key id and is
 * marked as holding a key pair, but its master key, session key and peer
 * public key stay as they were (Sorvex_GetKeyPairFromSession() then
 * reports the new key id beside the Session's old keys). So a second
 * request from the same peer under the same key id, with peerPublicKey
 * holding that peer's key, is checked with the Session's own master key
 * (unless the master key cache holds the key) and refused with
 * #Sorvex_ErrTagMismatch (9). A host that answers such repeats stores the
 * keys in the Session with Sorvex_SetKeyPairForSession() and
 * Sorvex_SetSessionEncKey(), or passes a fresh Session.
 */
SORVEX_NODISCARD SORVEX_API uint32_t Sorvex_SrvDecECDHReqPackage(
    Sorvex_Session session, const uint8_t* package, uint32_t bodyLength,
    uint8_t* out, uint32_t* outLength, uint8_t* masterKey,
    uint8_t* sessionKey, uint8_t* peerPublicKey);

/**
 * @brief Answers a request just received on this Session with a body-less
 * request that carries the Session's session key.
 *
 * The answer carries the session key under the master key for
 * peerPublicKey and keyId. Does nothing (result #Sorvex_Ok) unless the last
 * package handed to Sorvex_DecECDHPackage() was a request, or with a role
 * other than 0 and 1.
 *
 * @param session the Session the request arrived on.
 * @param keyId the key id.
 * @param peerPublicKey the requesting peer's public key:
 *        #SORVEX_PUBLIC_KEY_SIZE (91) bytes.
 * @param[out] out receives the answer: #SORVEX_REQUEST_OVERHEAD (166) bytes;
 *        216 with the hardened profile's acceptance (give
 *        #SORVEX_HARDENED_REQUEST_OVERHEAD, 230).
 * @param[out] outLength receives its length.
 * @return a value of #Sorvex_ResultCode, one of:
 * @retval Sorvex_Ok answered, or nothing to do
 * @retval Sorvex_ErrInvalidParam a pointer is null
 * @retval Sorvex_ErrNoServerKey server role, and keyId is not installed
 * @retval Sorvex_ErrRandom the generator is not seeded
 * @retval Sorvex_ErrKeyParse a key does not parse
 * @retval Sorvex_ErrEcdh a key is not a valid P-256 key, or ECDH failed
 * @retval Sorvex_ErrAes the AES step on the session key failed
 * @retval Sorvex_ErrTagCompute the tag could not be computed
 * @retval Sorvex_ErrOutOfMemory memory ran out
 * @retval Sorvex_ErrProfileRequired the Session requires the hardened
 *         profile and the request it answers carried no offer
 * @retval Sorvex_ErrReplayedPackage the Session already runs hardened
 */
SORVEX_NODISCARD SORVEX_API uint32_t Sorvex_UpdateECDHReqPackage(
    Sorvex_Session session, uint8_t keyId, const uint8_t* peerPublicKey,
    uint8_t* out, uint32_t* outLength);

/* ---- Hardened profile ---------------------------------------------------- */

/**
 * @brief Chooses the Session's profile from its next handshake on.
 *
 * With #SORVEX_PROFILE_OFFER, #SORVEX_PROFILE_REQUIRE or
 * #SORVEX_PROFILE_REQUIRE_V2 a client's request carries a version 2 offer
 * (ephemeral keys for forward secrecy, a timestamp the server refuses to
 * see twice; a version 1 server reads it as a version 1 offer, and the
 * request carries the client's ephemeral key instead of the session key
 * argument); a server that takes it answers in its
 * update with its own, both MACed under keys derived from the master key
 * (the client checks the answer with the master key of its own request), and
 * both sides then seal data packages with ChaCha20-Poly1305 under one key per
 * direction. Hardened packages stay valid frames for a base peer, which
 * answers in base: offer then runs base, require refuses with
 * #Sorvex_ErrProfileRequired. A server that offers answers a request
 * without an offer with a sentinel key that base readers take as their
 * session key and an offering client recognises (its offer was cut out:
 * #Sorvex_ErrProfileRequired). A Session that runs hardened refuses further
 * requests with #Sorvex_ErrReplayedPackage: a new handshake takes a new
 * server Session. A Session that has run hardened stays hardened: it never
 * seals or answers in base again, whatever profile is set later. Buffers: #SORVEX_HARDENED_DATA_OVERHEAD,
 * #SORVEX_HARDENED_REQUEST_OVERHEAD. Layout, key schedule and known
 * answers: docs/hardened-profile.md.
 *
 * @param session the Session.
 * @param profile #SORVEX_PROFILE_BASE (0, the default),
 *        #SORVEX_PROFILE_OFFER (1, the best version both sides have),
 *        #SORVEX_PROFILE_REQUIRE (2, version 1 or 2) or
 *        #SORVEX_PROFILE_REQUIRE_V2 (3, version 2 only).
 * @return a value of #Sorvex_ResultCode, one of:
 * @retval Sorvex_Ok chosen
 * @retval Sorvex_ErrInvalidParam session is null, or profile is unknown
 */
SORVEX_NODISCARD SORVEX_API uint32_t Sorvex_SetSessionProfile(
    Sorvex_Session session, uint32_t profile);

/**
 * @brief Tells which version of the hardened profile the Session runs.
 *
 * @param session the Session.
 * @param[out] active receives the version (1 or 2) once the Session's
 *        hardened handshake is complete, else 0.
 * @return a value of #Sorvex_ResultCode, one of:
 * @retval Sorvex_Ok told
 * @retval Sorvex_ErrInvalidParam a pointer is null
 */
SORVEX_NODISCARD SORVEX_API uint32_t Sorvex_GetSessionProfile(
    Sorvex_Session session, uint32_t* active);

/* ---- Roles per Session, key checks, version and result names (1.2) -------- */

/**
 * @brief Gives the Session a role of its own, or lets it follow the
 * process-wide one again.
 *
 * A Session with a role of its own uses it for every reception, request
 * build and update, whatever Sorvex_SetUserType() says: one process can be
 * the client of some connections and the server of others at once, from
 * any number of threads (the client side uses the own key pair, the server
 * side the server key table).
 *
 * A request that arrives in the wrong role fails its tag check; where the
 * package shows that it was meant for the other role, Sorvex_DecECDHPackage()
 * reports #Sorvex_ErrWrongRole instead of #Sorvex_ErrTagMismatch:
 *  - in the client role, a request that carries a body (a server's answer
 *    never does);
 *  - in the server role, a package whose sender key is the public key
 *    installed under its own key id (a server's answer).
 * A body-less request from another client, received in the client role,
 * cannot be told from a forged answer: it stays #Sorvex_ErrTagMismatch.
 * Only a package whose tag fails is looked at, so nothing that verifies
 * changes its result.
 *
 * @param session the Session.
 * @param role #SORVEX_ROLE_CLIENT (0), #SORVEX_ROLE_SERVER (1) or
 *        #SORVEX_ROLE_PROCESS (2, the default: follow Sorvex_SetUserType()).
 * @return a value of #Sorvex_ResultCode, one of:
 * @retval Sorvex_Ok set
 * @retval Sorvex_ErrInvalidParam session is null, or role is above 2
 */
SORVEX_NODISCARD SORVEX_API uint32_t Sorvex_SetSessionRole(
    Sorvex_Session session, uint32_t role);

/**
 * @brief Reads the Session's role setting.
 *
 * @param session the Session.
 * @param[out] role receives #SORVEX_ROLE_CLIENT, #SORVEX_ROLE_SERVER or
 *        #SORVEX_ROLE_PROCESS (the Session follows the process-wide role).
 * @return a value of #Sorvex_ResultCode, one of:
 * @retval Sorvex_Ok read
 * @retval Sorvex_ErrInvalidParam a pointer is null
 */
SORVEX_NODISCARD SORVEX_API uint32_t Sorvex_GetSessionRole(
    Sorvex_Session session, uint32_t* role);

/**
 * @brief Checks that two DERs are one P-256 key pair; installs nothing.
 *
 * Call it before Sorvex_SetPBKeyAndPRKey() or Sorvex_SrvSetPBKeyAndPRKey(),
 * which take any bytes: a bad pair would otherwise show only at the first
 * request.
 *
 * @param publicKey the public key DER: 91 bytes.
 * @param publicKeyLength its length.
 * @param privateKey the private key DER.
 * @param privateKeyLength its length, 1 to 128.
 * @return a value of #Sorvex_ResultCode, one of:
 * @retval Sorvex_Ok the private key belongs to the public key
 * @retval Sorvex_ErrInvalidParam a pointer is null, or a length is 0 or
 *         above 128
 * @retval Sorvex_ErrKeyParse a key does not parse, or holds a point that is
 *         not on the curve
 * @retval Sorvex_ErrEcdh a key of another curve, or two keys that are not
 *         one pair
 * @retval Sorvex_ErrOutOfMemory memory ran out
 *
 * Needs no Sorvex_InitLib(): keys may be checked and installed before it.
 */
SORVEX_NODISCARD SORVEX_API uint32_t Sorvex_CheckKeyPair(
    const uint8_t* publicKey, uint32_t publicKeyLength,
    const uint8_t* privateKey, uint32_t privateKeyLength);

/**
 * @brief The version of the loaded library as text.
 *
 * Begins with "MAJOR.MINOR.PATCH" (#SORVEX_VERSION_STRING of the header it
 * was built with); a build may add a space and a note in parentheses, such
 * as the crypto library built into it. Compare versions with
 * Sorvex_GetVersion().
 *
 * @return a static string, never null.
 */
SORVEX_API const char* Sorvex_GetVersionString(void);

/**
 * @brief The version of the loaded library as one number.
 *
 * @return MAJOR * 10000 + MINOR * 100 + PATCH (#SORVEX_VERSION_NUMBER of the
 *         header it was built with).
 */
SORVEX_API uint32_t Sorvex_GetVersion(void);

/**
 * @brief The name of a result code as this header spells it
 * ("Sorvex_ErrTagMismatch").
 *
 * @param code a result code.
 * @return a static string, never null: "Sorvex_ErrUnknown" for a value the
 *         library never returns.
 */
SORVEX_API const char* Sorvex_ResultName(uint32_t code);

/**
 * @brief What a result code means, in one sentence.
 *
 * @param code a result code.
 * @return a static string, never null: "unknown result code" for a value
 *         the library never returns.
 */
SORVEX_API const char* Sorvex_ResultMessage(uint32_t code);

#ifdef __cplusplus
}
#endif

/** @} */

#endif /* SORVEX_H */
