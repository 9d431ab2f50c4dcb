// SPDX-License-Identifier: Apache-2.0
// Version 2 of the hardened profile, its key schedule: the key agreements
// with ephemeral keys that travel as x-coordinates, the mark that tells a
// version 2 offer from a version 1 one, the sentinel key a server carries
// back when it saw no offer, and the acceptance MAC key and data keys from
// ee, se and the master key; and where the ephemeral keys come from.
#pragma once

#include "core/bytes.h"
#include "core/result.h"
#include "crypto/crypto.h"
#include "session/profile.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace sorvex_impl {

inline constexpr std::uint8_t kProfileVersion2 = 2;
inline constexpr std::size_t kOfferTimestampSize = 8;
inline constexpr std::size_t kOfferMarkSize = 8;
inline constexpr std::size_t kAcceptanceV2MacSize = 16;
// Package offsets in a version 2 acceptance: x(F), then the MAC.
inline constexpr std::size_t kAcceptanceV2XOffset = 3 + 2;
inline constexpr std::size_t kAcceptanceV2MacOffset = kAcceptanceV2XOffset + kKeySize;

inline constexpr std::string_view kLabelV2Mark = "sorvex hardened 2 mark";
inline constexpr std::string_view kLabelV2Sentinel = "sorvex hardened 2 sentinel";
inline constexpr std::string_view kLabelV2Acceptance = "sorvex hardened 2 accept mac";
inline constexpr std::string_view kLabelV2ClientToServer = "sorvex hardened 2 client to server";
inline constexpr std::string_view kLabelV2ServerToClient = "sorvex hardened 2 server to client";

// x(own * lift(peerX)) into out (32 bytes): ee on either side, se on the
// client (its static scalar with x(F)). Ok; ErrKeyParse when no point has
// the x-coordinate peerX; the codes of crypto::Derive. AgreeWithPoint: the
// same with a whole point (se on the server, with the client's static key).
[[nodiscard]] Result AgreeWithX(const crypto::Scalar& own, const std::uint8_t* peerX, std::uint8_t* out) noexcept;
[[nodiscard]] Result AgreeWithPoint(const crypto::Scalar& own, const crypto::Point& peer, std::uint8_t* out) noexcept;

// The first 8 bytes of HMAC(K_mark, timestamp), K_mark from the master key.
[[nodiscard]] Result OfferMark(const std::uint8_t* masterKey, const std::uint8_t* timestamp,
                               std::uint8_t* mark) noexcept;

// D: SHA-256 of a request (whole, length checked) from its body length
// field on, the part that stripping its offer leaves as it was.
[[nodiscard]] Result StrippedRequestHash(Bytes request, std::uint8_t* hash) noexcept;

// S*, the sentinel key: from the session key the request carries, the
// master key and D.
[[nodiscard]] Result SentinelKey(const std::uint8_t* masterKey, const std::uint8_t* sessionKey,
                                 const std::uint8_t* strippedHash, std::uint8_t* out) noexcept;

// Client, a base update after its offer: ErrProfileRequired when the
// session key it carries (encrypted, under the offer's master key) is the
// sentinel key of that offer, so that a server that offers read the
// request without it; Ok when not, or what stopped the check.
[[nodiscard]] Result CheckForSentinel(const HardenedState& state, Bytes encryptedSessionKey) noexcept;

// An ephemeral key pair: a fresh one from the library's generator, or the
// scalar a test queued. The codes of crypto::GenerateKeyPair.
[[nodiscard]] Result DrawEphemeral(crypto::Scalar& scalar, crypto::Point& point) noexcept;

// Test seam: the next DrawEphemeral (one only) takes scalar (32 bytes, in
// [1, n-1]) instead of drawing; so a test reproduces known packages.
void QueueEphemeralScalar(const std::uint8_t* scalar) noexcept;

// The timestamp and mark of a version 2 offer: its 16-byte nonce field.
[[nodiscard]] Result OfferV2Nonce(const std::uint8_t* masterKey, std::uint64_t timestampNs,
                                  std::uint8_t* nonce) noexcept;

// Server: whether a verified offer's nonce carries the mark under the
// master key (Ok with marked telling), and its timestamp.
[[nodiscard]] Result ReadOfferMark(const std::uint8_t* masterKey, Bytes nonce, bool& marked,
                                   std::uint64_t& timestampNs) noexcept;

struct V2Keys {
    SecretKey AcceptanceMac;
    SecretKey ClientToServer;
    SecretKey ServerToClient;
};

// HKDF with salt the request hash and input ee || se || master key.
[[nodiscard]] Result DeriveV2Keys(const std::uint8_t* masterKey, const std::uint8_t* ee, const std::uint8_t* se,
                                  const std::uint8_t* requestHash, V2Keys& keys) noexcept;

// The acceptance MAC (16 bytes) over every byte of a version 2 acceptance
// but its MAC field and base tag.
[[nodiscard]] Result AcceptanceV2Mac(const std::uint8_t* macKey, Bytes update, std::uint8_t* mac) noexcept;

} // namespace sorvex_impl
