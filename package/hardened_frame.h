// SPDX-License-Identifier: Apache-2.0
// The pieces of the hardened profile that its packages share: the three
// extensions, the key schedule (HKDF-SHA-256 with the profile's labels),
// the handshake MAC over a whole package, and the base tag recomputed once
// an extension is filled in.
#pragma once

#include "core/bytes.h"
#include "core/result.h"
#include "session/session.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace sorvex_impl {

inline constexpr std::uint8_t kProfileVersion = 1;
inline constexpr std::uint8_t kKindOffer = 0x01;
inline constexpr std::uint8_t kKindAcceptance = 0x02;
inline constexpr std::uint8_t kKindSealed = 0x03;

// Kind, version, nonce, MAC.
inline constexpr std::size_t kHandshakeExtensionSize = 2 + kHandshakeNonceSize + 32;
inline constexpr std::size_t kHandshakeNonceOffset = 3 + 2;
inline constexpr std::size_t kHandshakeMacOffset = kHandshakeNonceOffset + kHandshakeNonceSize;
inline constexpr std::size_t kHandshakeMacSize = 32;
// Kind, Poly1305 tag.
inline constexpr std::size_t kSealedExtensionSize = 1 + 16;
inline constexpr std::size_t kSealedTagOffset = 3 + 1;
inline constexpr std::size_t kSealedFixedSize = 11 + kSealedExtensionSize;
inline constexpr std::size_t kSealedDataOverhead = kSealedFixedSize + 32;
// What a host must allow for beyond the base sizes.
inline constexpr std::size_t kMaxProfileExtension = 64;
static_assert(kHandshakeExtensionSize <= kMaxProfileExtension && kSealedExtensionSize <= kMaxProfileExtension);

inline constexpr std::string_view kLabelOffer = "sorvex hardened 1 offer mac";
inline constexpr std::string_view kLabelAcceptance = "sorvex hardened 1 accept mac";
inline constexpr std::string_view kLabelClientToServer = "sorvex hardened 1 client to server";
inline constexpr std::string_view kLabelServerToClient = "sorvex hardened 1 server to client";

struct HandshakeExtension {
    Bytes Nonce; // 16 bytes
    Bytes Mac;   // 32 bytes
};

// The handshake extension of kind in a received package, when its
// extension bytes are exactly one (length, kind and version); anything
// else counts as none, as a base reader sees it.
[[nodiscard]] std::optional<HandshakeExtension> FindHandshakeExtension(Bytes package, std::uint8_t kind) noexcept;

// Whether a received package (its whole length checked) carries the sealed
// extension: E = 17 and the sealed kind.
[[nodiscard]] bool IsSealed(Bytes package) noexcept;

// Writes the first 3 + 50 bytes of a handshake package: marker, type 1,
// E = 50, kind, version, nonce and a zero MAC field.
void WriteHandshakeStart(std::uint8_t* out, std::uint8_t kind, const std::uint8_t* nonce) noexcept;

// HMAC-SHA-256 under the MAC key that label derives from masterKey, over
// prefix and every byte of package except the MAC field and the base tag.
[[nodiscard]] bool HandshakeMac(const std::uint8_t* masterKey, std::string_view label, Bytes prefix, Bytes package,
                                std::uint8_t* mac) noexcept;

// Both data keys from the session key, the master key and the two nonces.
[[nodiscard]] bool DeriveDataKeys(const std::uint8_t* sessionKey, const std::uint8_t* masterKey, Bytes clientNonce,
                                  Bytes serverNonce, std::uint8_t* clientToServer,
                                  std::uint8_t* serverToClient) noexcept;

// Recomputes the base tag at the end of a request of length bytes (E and
// L read from it) under tagKey.
[[nodiscard]] Result RetagRequest(std::uint8_t* package, std::size_t length, const std::uint8_t* tagKey) noexcept;

// Derives both data keys and keys the Session's two AEAD states with them,
// as the sender (client or server) needs them; the Session then starts a
// fresh replay window and send sequence under them. Ok, ErrTagCompute,
// ErrOutOfMemory; on failure the Session is as it was.
[[nodiscard]] Result EnterHardened(Session& session, bool client, const std::uint8_t* sessionKey,
                                   const std::uint8_t* masterKey, Bytes clientNonce, Bytes serverNonce) noexcept;

// The session key a request carries, as two AES-256 blocks under masterKey.
[[nodiscard]] Result DecryptCarriedSessionKey(const std::uint8_t* masterKey, Bytes encrypted,
                                              SecretKey& sessionKey) noexcept;

} // namespace sorvex_impl
