// SPDX-License-Identifier: Apache-2.0
// Reception of a RequestPackage in either role: find or derive the master
// key, check the tag, recover the session key, decrypt the body.
#pragma once

#include "core/bytes.h"
#include "core/context.h"
#include "core/result.h"
#include "session/session.h"

#include <cstdint>

namespace sorvex_impl {

// Where a reception stores what it derives: the Session's own fields when
// reached from the dispatcher, the caller's buffers otherwise.
// A reception writes none of them, nor the Session, nor the master key
// cache, unless the request passes every check.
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

// package holds the whole request (166 + E + bodyLength bytes); bodyLength
// is the body length to use.
[[nodiscard]] Result DecodeRequestPackage(LibraryContext& ctx, Session* session, Bytes package,
                                          std::uint32_t bodyLength, const ReceptionOutput& output) noexcept;
[[nodiscard]] Result SrvDecodeRequestPackage(LibraryContext& ctx, Session* session, Bytes package,
                                             std::uint32_t bodyLength, const ReceptionOutput& output) noexcept;

// The export that hands the keys to the caller: no package length is given,
// the caller vouches for 166 + E + bodyLength bytes; a bodyLength above
// 1152 is refused with ErrDataTooLong.
[[nodiscard]] Result SrvDecodeRequestToBuffers(LibraryContext& ctx, Session* session, const std::uint8_t* package,
                                               std::uint32_t bodyLength, const ReceptionOutput& output) noexcept;

} // namespace sorvex_impl
