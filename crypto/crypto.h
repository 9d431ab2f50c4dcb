// SPDX-License-Identifier: Apache-2.0
// The library's cryptography behind one small interface. Two backends
// exist (crypto/openssl, crypto/mbedtls); the one to build is chosen when
// the library is configured (SORVEX_CRYPTO), and nothing outside crypto/
// names the dependency or knows which one runs. The backends give the
// generator, P-256, AES and the primitives of crypto/primitives.h; HMAC,
// HKDF, ChaCha20-Poly1305 and the package stream are written once above
// them (crypto/hmac.cpp, crypto/aead.cpp, crypto/stream.cpp). This layer
// calls nothing above itself: its only use of the rest of the library is
// the ground (core/bytes.h, core/result.h, core/fault.h).
//
// Every operation reports the library's own result codes, the same on both
// backends: a failure of the dependency that means memory ran out is
// ErrOutOfMemory; every other failure is the code of the step.
//
// Threads: the generator primitives are serialised by their caller
// (crypto/random.cpp). A PrivateKey may be used by any number of threads at
// once. HmacState and CipherState belong to one Session (or one call) and
// are used by one thread at a time.
//
// SORVEX_CRYPTO_NS names the namespace, so that a test program can hold both
// implementations side by side; the library itself uses sorvex_impl::crypto.
#pragma once

#include "core/bytes.h"
#include "core/result.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>

#ifndef SORVEX_CRYPTO_NS
#define SORVEX_CRYPTO_NS crypto
#endif

namespace sorvex_impl::SORVEX_CRYPTO_NS {

inline constexpr std::size_t kScalarSize = 32;   // P-256 private scalar, big-endian
inline constexpr std::size_t kPointSize = 65;    // 04 || X || Y
inline constexpr std::size_t kBlockPairSize = 32; // two AES blocks
inline constexpr std::size_t kDigestSize = 32;    // SHA-256, HMAC-SHA-256

using Scalar = Secret<kScalarSize>;
using Point = std::array<std::uint8_t, kPointSize>;

// "openssl" or "mbedtls", with the dependency's version, for reports.
[[nodiscard]] const char* BackendName() noexcept;

// Brings the dependency up, so that its own clean-up at process exit (if
// it has one) is registered now: objects registered for destruction after
// this call are then destroyed before that clean-up runs.
void StartBackend() noexcept;

// The dependency's own state, for the DLL's entry point: what a thread that
// ends leaves behind, and (at unload, after every object of the library is
// gone) the process-wide rest. Nothing may call the backend after the latter.
void ReleaseThreadState() noexcept;
void ReleaseProcessState() noexcept;

// ---- The generator: a CTR-DRBG on AES-256 owned by the library, with the
// entropy of the operating system. The caller holds its lock around every
// call and keeps the state (set up, seeded) in its own terms.

// Installs the entropy sources. False when they cannot be installed.
[[nodiscard]] bool DrbgSetUp() noexcept;
// A fresh instantiation from 48 bytes of entropy and the personalization,
// reseeding after every 10000 requests. Ok; ErrDrbgSeed, or ErrOutOfMemory
// when the state cannot be made; either way the generator then holds no
// usable state.
[[nodiscard]] Result DrbgSeed(Bytes personalization) noexcept;
// False on any failure; out is then unspecified.
[[nodiscard]] bool DrbgDraw(MutableBytes out) noexcept;
// Mixes fresh entropy and the additional input into a seeded generator
// (a forked child does so before its first draw). False on any failure.
[[nodiscard]] bool DrbgReseed(Bytes additional) noexcept;
// Wipes the generator and removes the entropy sources.
void DrbgRelease() noexcept;

// ---- P-256 keys

// 1 <= scalar < n, the order of P-256, without branching on the scalar.
[[nodiscard]] bool ScalarInRange(const Scalar& scalar) noexcept;

// A new key pair: the scalar drawn from the library's generator
// (sorvex_impl::DrawRandom, crypto/random.h), the point d*G. Ok, ErrRandom (the generator
// refused), ErrKeyGen, ErrOutOfMemory.
[[nodiscard]] Result GenerateKeyPair(Scalar& scalar, Point& point) noexcept;

// Checks that point is an uncompressed point on P-256 (not the point at
// infinity). Ok, ErrKeyParse, ErrOutOfMemory.
[[nodiscard]] Result CheckPoint(const Point& point) noexcept;

// The public point scalar * G of a scalar already checked to lie in
// [1, n-1]. Needs no generator, so that key pairs can be checked before
// the library is initialised. Ok, ErrEcdh, ErrOutOfMemory.
[[nodiscard]] Result PublicPointOf(const Scalar& scalar, Point& point) noexcept;

// The point with x-coordinate x (32 bytes, big-endian) and even y: the
// ephemeral keys of the hardened profile travel as x alone, which is all a
// key agreement needs (a point and its negation give the same x). Ok;
// ErrKeyParse when no point of the curve has that x; ErrOutOfMemory.
[[nodiscard]] Result LiftX(const std::uint8_t* x, Point& point) noexcept;

// A private key ready for key agreement, made once per installed key and
// shared by every thread that derives with it.
struct PrivateKey;
// scalar must already be checked to lie in [1, n-1]. Ok or ErrOutOfMemory
// (key is then empty); ErrKeyParse when the dependency refuses the scalar.
[[nodiscard]] Result ImportPrivateKey(const Scalar& scalar, std::shared_ptr<PrivateKey>& key) noexcept;
// The same for a key pair just made (GenerateKeyPair, PublicPointOf): point
// must be scalar * G, which is then not computed again.
[[nodiscard]] Result ImportKeyPair(const Scalar& scalar, const Point& point, std::shared_ptr<PrivateKey>& key) noexcept;

// ECDH: the x-coordinate of key * peer into out (32 bytes, written on
// success only). Ok; ErrKeyParse when peer is not a valid point;
// ErrRandom when the library's generator is not seeded (both
// implementations refuse then, one of them needs it for blinding);
// ErrEcdh; ErrOutOfMemory.
[[nodiscard]] Result Derive(PrivateKey& key, const Point& peer, std::uint8_t* out) noexcept;

// ---- HMAC-SHA-256 with a kept key: the inner and outer pad states are
// computed once per key, each tag then costs two compressions.
struct HmacState;
struct HmacStateDeleter {
    void operator()(HmacState* state) const noexcept;
};
using HmacHandle = std::unique_ptr<HmacState, HmacStateDeleter>;

// Makes the state when state is empty, then keys it (a key longer than 64
// bytes is replaced by its digest). Ok or ErrOutOfMemory; a state that
// fails to be keyed must be keyed again before use.
[[nodiscard]] Result HmacSetKey(HmacHandle& state, Bytes key) noexcept;
// The tag over message; allocates nothing. Ok or ErrOutOfMemory.
[[nodiscard]] Result HmacCompute(HmacState& state, Bytes message, std::uint8_t* tag) noexcept;
// The tag over the concatenation of parts (a package without one of its
// fields, for the hardened profile). Ok or ErrOutOfMemory.
[[nodiscard]] Result HmacComputeParts(HmacState& state, std::initializer_list<Bytes> parts,
                                      std::uint8_t* tag) noexcept;

// ---- ChaCha20 with the package nonce: block counter 0, nonce = the
// sequence number little-endian followed by 8 zero bytes. The key is set
// once per state; each package only restarts the stream.
struct CipherState;
struct CipherStateDeleter {
    void operator()(CipherState* state) const noexcept;
};
using CipherHandle = std::unique_ptr<CipherState, CipherStateDeleter>;

// Makes the state when state is empty, then keys it (32 bytes). Ok or
// ErrOutOfMemory.
[[nodiscard]] Result CipherSetKey(CipherHandle& state, const std::uint8_t* key) noexcept;
// in and out may be the same bytes; allocates nothing. Ok or ErrOutOfMemory.
[[nodiscard]] Result CipherCrypt(CipherState& state, std::uint32_t sequence, Bytes in, std::uint8_t* out) noexcept;

// ---- AES-256 on the two blocks of a session key (ECB, no padding).
// Ok, ErrAes, ErrOutOfMemory.
[[nodiscard]] Result AesEncryptBlocks(const std::uint8_t* key, const std::uint8_t* in, std::uint8_t* out) noexcept;
[[nodiscard]] Result AesDecryptBlocks(const std::uint8_t* key, const std::uint8_t* in, std::uint8_t* out) noexcept;

// ---- The hardened profile: SHA-256, HKDF-SHA-256 and ChaCha20-Poly1305.

// SHA-256 of the concatenation of parts. Ok or ErrOutOfMemory.
[[nodiscard]] Result Sha256Of(std::initializer_list<Bytes> parts, std::uint8_t* digest) noexcept;

// HKDF-SHA-256 (RFC 5869): extract with salt (empty: 32 zero bytes), expand
// with info into out (1 to 255 * 32 bytes). Ok, ErrOutOfMemory;
// ErrTagCompute for an output length outside that range.
[[nodiscard]] Result HkdfSha256(Bytes salt, Bytes ikm, Bytes info, MutableBytes out) noexcept;

// ChaCha20-Poly1305 (RFC 8439 section 2.8) with a 16-byte tag, keyed once
// per state (one per direction of a hardened Session).
inline constexpr std::size_t kAeadNonceSize = 12;
inline constexpr std::size_t kAeadTagSize = 16;
struct AeadState;
struct AeadStateDeleter {
    void operator()(AeadState* state) const noexcept;
};
using AeadHandle = std::unique_ptr<AeadState, AeadStateDeleter>;

// Makes the state when state is empty, then keys it (32 bytes). Ok or
// ErrOutOfMemory.
[[nodiscard]] Result AeadSetKey(AeadHandle& state, const std::uint8_t* key) noexcept;
// Encrypts plaintext into out (same length; may be the same bytes) and
// writes the tag over aad and the ciphertext. Ok or ErrOutOfMemory.
[[nodiscard]] Result AeadSeal(AeadState& state, const std::uint8_t* nonce, Bytes aad, Bytes plaintext,
                              std::uint8_t* out, std::uint8_t* tag) noexcept;
// Checks tag over aad and the ciphertext and decrypts into out (same
// length) only when the tag matches (compared in constant time). Ok;
// ErrTagMismatch when the tag differs, out then untouched;
// ErrOutOfMemory.
[[nodiscard]] Result AeadOpen(AeadState& state, const std::uint8_t* nonce, Bytes aad, Bytes ciphertext,
                              const std::uint8_t* tag, std::uint8_t* out) noexcept;

} // namespace sorvex_impl::SORVEX_CRYPTO_NS
