// SPDX-License-Identifier: Apache-2.0
// The handshake of the hardened profile: the client's offer in its
// request, the server's verification of it, the acceptance in the
// server's update, and the client's verification of that with the master
// key of its own request.
#pragma once

#include "core/bytes.h"
#include "core/context.h"
#include "core/result.h"
#include "session/session.h"

#include <cstdint>

namespace sorvex_impl {

// The export's entry: a request with an offer when the Session chose a
// profile and the library is a client, the base request otherwise.
[[nodiscard]] Result EncodeRequestWithProfile(LibraryContext& ctx, Session* session, std::uint8_t keyId,
                                              const std::uint8_t* masterKey, const std::uint8_t* sessionKey,
                                              const std::uint8_t* payload, std::uint16_t payloadLength,
                                              std::uint8_t* out, std::uint32_t* outLength) noexcept;

// The request with an offer carrying clientNonce (16 bytes): 216 +
// payloadLength bytes. Arguments checked by the caller; client role.
[[nodiscard]] Result BuildOfferRequest(LibraryContext& ctx, Session& session, std::uint8_t keyId,
                                       const std::uint8_t* masterKey, const std::uint8_t* sessionKey,
                                       const std::uint8_t* payload, std::uint16_t payloadLength,
                                       const std::uint8_t* clientNonce, std::uint8_t* out,
                                       std::uint32_t* outLength) noexcept;

// The export's entry for the update: the acceptance after a verified
// offer, 31 where require has nothing to accept, the base update otherwise.
[[nodiscard]] Result UpdateRequestWithProfile(LibraryContext& ctx, Session* session, std::uint8_t keyId,
                                              const std::uint8_t* peerPublicKey, std::uint8_t* out,
                                              std::uint32_t* outLength) noexcept;

// The update with an acceptance carrying serverNonce: 216 bytes. The
// Session verified an offer and is in the server role.
[[nodiscard]] Result BuildAcceptanceUpdate(LibraryContext& ctx, Session& session, std::uint8_t keyId,
                                           const std::uint8_t* peerPublicKey, const std::uint8_t* serverNonce,
                                           std::uint8_t* out, std::uint32_t* outLength) noexcept;

// Server: a request (whole, length checked) with a well-formed offer.
// Everything is verified before the Session or out is written.
[[nodiscard]] Result ReceiveOffer(LibraryContext& ctx, Session& session, Bytes package, std::uint8_t* out,
                                  std::uint32_t* outLength) noexcept;

// Client, an update without an acceptance after the Session's offer:
// ErrProfileRequired when it carries the sentinel key of that offer (a
// server that offers saw it without its offer), Ok when not, or what
// stopped the check.
[[nodiscard]] Result CheckForSentinel(const Session& session, Bytes package) noexcept;

// Client: an update with a well-formed acceptance after the Session's
// offer. Verified with the master key of the offer; no key derivation.
[[nodiscard]] Result ReceiveAcceptance(Session& session, Bytes package, std::uint8_t* out,
                                       std::uint32_t* outLength) noexcept;

} // namespace sorvex_impl
