// SPDX-License-Identifier: Apache-2.0
// The package operations the exports forward to: one reception pipeline
// for every received package and one build for every package kind, each
// with its argument checks once, the same for every profile.
#pragma once

#include "core/bytes.h"
#include "core/context.h"
#include "core/result.h"
#include "session/session.h"

#include <cstdint>

namespace sorvex_impl {

inline constexpr std::uint32_t kMaxDataLength = 1200;
inline constexpr std::size_t kDataOverhead = 43; // header 11 + tag 32
inline constexpr std::uint16_t kMaxRequestPayload = 1152;
inline constexpr std::size_t kRequestFixedSize = 134; // with no extension bytes
inline constexpr std::size_t kRequestOverhead = 166;  // fixed part + tag
inline constexpr std::uint8_t kFormatMarker = 1;
inline constexpr std::uint32_t kRequestSequence = 1;

// ---- Receptions ----------------------------------------------------------

// Sorvex_DecECDHPackage: every received package, by its type, the role
// and the Session's profile.
[[nodiscard]] Result DecodePackage(LibraryContext& ctx, Session* session, const std::uint8_t* package,
                                   std::uint32_t packageLength, std::uint8_t* out,
                                   std::uint32_t* outLength) noexcept;

// Where a request reception stores what it derives: the Session's own
// fields when reached from DecodePackage, the caller's buffers otherwise.
// None of them, nor the Session, nor the master key cache, is written
// unless the request passes every check.
struct ReceptionOutput {
    std::uint8_t* Out;           // L bytes
    std::uint32_t* OutLength;
    std::uint8_t* MasterKey;     // 32 bytes
    std::uint8_t* SessionKey;    // 32 bytes in and out; may be null unless it is the tag key
    std::uint8_t* PeerPublicKey; // 91 bytes in and out
    // The three keys are the Session's own fields: the session key is then
    // stored through StoreSessionEncKey, which restarts the replay window
    // when the key changes.
    bool IntoSession = false;
};

// Sorvex_SrvDecECDHReqPackage: the server's reception into the caller's
// buffers. No package length is given: the caller vouches for 166 + E +
// bodyLength bytes; a bodyLength above 1152 is refused with ErrDataTooLong.
[[nodiscard]] Result SrvDecodeRequestToBuffers(LibraryContext& ctx, Session* session, const std::uint8_t* package,
                                               std::uint32_t bodyLength, const ReceptionOutput& output) noexcept;

// Sorvex_GetPublicKeyFromReq: key id and sender public key, without any key.
[[nodiscard]] Result GetPublicKeyFromRequest(const std::uint8_t* package, std::uint32_t length,
                                             std::uint8_t* keyId, std::uint8_t* publicKey) noexcept;

// ---- Builds --------------------------------------------------------------

// Sorvex_EncECDHDataPackage: dataLength + 43 bytes (+ 17 when sealed).
[[nodiscard]] Result EncodeDataPackage(Session* session, const std::uint8_t* data, std::uint32_t dataLength,
                                       std::uint8_t* package, std::uint32_t* packageLength) noexcept;

// Sorvex_EncECDHReqPackage: 166 + payloadLength bytes (+ 50 with an offer).
[[nodiscard]] Result EncodeRequestPackage(LibraryContext& ctx, Session* session, std::uint8_t keyId,
                                          const std::uint8_t* masterKey, const std::uint8_t* sessionKey,
                                          const std::uint8_t* payload, std::uint16_t payloadLength,
                                          std::uint8_t* out, std::uint32_t* outLength) noexcept;

// Sorvex_UpdateECDHReqPackage: 166 bytes (+ 50 with an acceptance).
[[nodiscard]] Result UpdateRequestPackage(LibraryContext& ctx, Session* session, std::uint8_t keyId,
                                          const std::uint8_t* peerPublicKey, std::uint8_t* out,
                                          std::uint32_t* outLength) noexcept;

// The two hardened builds with the nonce given instead of drawn (the
// arguments checked, the client role, a profile chosen; the server role
// after a verified offer).
[[nodiscard]] Result BuildOfferRequest(LibraryContext& ctx, Session& session, std::uint8_t keyId,
                                       const std::uint8_t* masterKey, const std::uint8_t* sessionKey,
                                       const std::uint8_t* payload, std::uint16_t payloadLength,
                                       const std::uint8_t* clientNonce, std::uint8_t* out,
                                       std::uint32_t* outLength) noexcept;
[[nodiscard]] Result BuildAcceptanceUpdate(LibraryContext& ctx, Session& session, std::uint8_t keyId,
                                           const std::uint8_t* peerPublicKey, const std::uint8_t* serverNonce,
                                           std::uint8_t* out, std::uint32_t* outLength) noexcept;

} // namespace sorvex_impl
