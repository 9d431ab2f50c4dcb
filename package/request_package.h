// SPDX-License-Identifier: Apache-2.0
// The RequestPackage (type 1), the handshake message: header, the session
// key under the master key (two AES-256 blocks), the sender's public key,
// an optional body under the session key, and the tag under the master key.
#pragma once

#include "core/bytes.h"
#include "core/context.h"
#include "core/result.h"
#include "frame.h"
#include "session/session.h"

#include <cstdint>
#include <optional>

namespace sorvex_impl {

inline constexpr std::uint16_t kMaxRequestPayload = 1152;
inline constexpr std::size_t kRequestFixedSize = 134; // with no extension bytes
inline constexpr std::size_t kRequestOverhead = 166;  // fixed part + tag
inline constexpr std::uint8_t kFormatMarker = 1;
inline constexpr std::uint32_t kRequestSequence = 1;

// The fixed part of a received request, as views into the package.
struct RequestFixedPart {
    PackageHeader Header;
    Bytes Fixed;               // all 134 + E bytes, as the first CRC covers them
    Bytes EncryptedSessionKey; // 32 bytes
    Bytes SenderPublicKey;     // 91 bytes
};

// Reads the fixed part; nothing when the input is shorter than 134 + E.
// The reader then stands at the body.
[[nodiscard]] std::optional<RequestFixedPart> ReadRequestFixedPart(ByteReader& reader) noexcept;

// The parts of a received request, located once.
struct ReceivedRequest {
    RequestFixedPart Part;
    Bytes Body;
    Bytes Tag;
};

// Locates fixed part, body (bodyLength bytes, or as many as the header
// says) and tag; nothing when the package is shorter than that.
[[nodiscard]] std::optional<ReceivedRequest> LocateRequest(
    Bytes package, std::optional<std::uint32_t> bodyLength = std::nullopt) noexcept;

// The request's tag under tagKey, compared in constant time: Ok,
// ErrTagMismatch, or what stopped the computation.
[[nodiscard]] Result CheckRequestTag(const std::uint8_t* tagKey, const ReceivedRequest& request) noexcept;

// Builds a request into out (166 + payloadLength bytes) under the keys
// given, written whole or not at all; the Session lends only its tag HMAC
// state. senderPublicKey: at least 91 bytes.
[[nodiscard]] Result WriteRequestPackage(Session& session, std::uint8_t keyId, const std::uint8_t* senderPublicKey,
                                         const std::uint8_t* masterKey, const std::uint8_t* sessionKey,
                                         const std::uint8_t* payload, std::uint16_t payloadLength,
                                         std::uint8_t* out, std::uint32_t* outLength) noexcept;

// Builds a request into out (166 + payloadLength bytes) and stores both keys
// in the Session first. senderPublicKey: at least 91 bytes.
[[nodiscard]] Result BuildRequestPackage(Session& session, std::uint8_t keyId, const std::uint8_t* senderPublicKey,
                                         const std::uint8_t* masterKey, const std::uint8_t* sessionKey,
                                         const std::uint8_t* payload, std::uint16_t payloadLength,
                                         std::uint8_t* out, std::uint32_t* outLength) noexcept;

// The export's checks by role, then the build with the own public key.
[[nodiscard]] Result EncodeRequestPackage(LibraryContext& ctx, Session* session, std::uint8_t keyId,
                                          const std::uint8_t* masterKey, const std::uint8_t* sessionKey,
                                          const std::uint8_t* payload, std::uint16_t payloadLength,
                                          std::uint8_t* out, std::uint32_t* outLength) noexcept;

// Reads key id and sender public key out of a request without any key.
[[nodiscard]] Result GetPublicKeyFromRequest(const std::uint8_t* package, std::uint32_t length,
                                             std::uint8_t* keyId, std::uint8_t* publicKey) noexcept;

} // namespace sorvex_impl
