// SPDX-License-Identifier: Apache-2.0
// What a Session keeps for the hardened profile: the profile the host
// chose, how far the current handshake has come, and the per-direction
// data keys once it runs hardened.
#pragma once

#include "core/bytes.h"
#include "crypto/crypto.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace sorvex_impl {

inline constexpr std::uint32_t kProfileBase = 0;
inline constexpr std::uint32_t kProfileOffer = 1;
inline constexpr std::uint32_t kProfileRequire = 2;
inline constexpr std::size_t kHandshakeNonceSize = 16;
inline constexpr std::size_t kRequestHashSize = 32;

enum class HardenedStage : std::uint8_t {
    None,     // no hardened handshake under way: the Session runs base
    Offered,  // client: its request carried an offer
    Accepted, // server: it verified an offer and has not answered yet
    Active,   // both data keys are in place
};

struct HardenedState {
    std::uint32_t Profile = kProfileBase;
    HardenedStage Stage = HardenedStage::None;
    Secret<kHandshakeNonceSize> ClientNonce;
    std::array<std::uint8_t, kRequestHashSize> RequestHash{}; // SHA-256 of the offering request
    // SHA-256 of a request from its body length field on, which stripping
    // an offer leaves as it was: the client's of its offer, the server's of
    // a base request it read under offer (then SentinelDue).
    std::array<std::uint8_t, kRequestHashSize> StrippedHash{};
    bool SentinelDue = false; // server: its next update carries the sentinel key
    SecretKey HandshakeMasterKey;  // client: the master key of its own offer
    SecretKey HandshakeSessionKey; // client: the session key of its own offer
    SecretKey SendKey;
    SecretKey ReceiveKey;
    // ChaCha20-Poly1305 keyed once with SendKey and ReceiveKey.
    crypto::AeadHandle SendAead;
    crypto::AeadHandle ReceiveAead;
    // Set when the Session first runs hardened and never cleared: from then
    // on it acts as require, so no later step falls back to base.
    bool RanHardened = false;
};

// Wipes everything of the current handshake; the chosen profile, and
// whether the Session has run hardened, stay.
void ForgetHandshake(HardenedState& state) noexcept;

[[nodiscard]] inline bool RunsHardened(const HardenedState& state) noexcept {
    return state.Stage == HardenedStage::Active;
}

// Whether packages of this Session need more than the base path: a
// profile is chosen, or a hardened handshake has begun or run.
[[nodiscard]] inline bool UsesProfile(const HardenedState& state) noexcept {
    return state.Profile != kProfileBase || state.Stage != HardenedStage::None || state.RanHardened;
}

// Whether anything but the hardened protection is refused: the host chose
// require, or the Session has run hardened once.
[[nodiscard]] inline bool RequiresHardened(const HardenedState& state) noexcept {
    return state.Profile == kProfileRequire || state.RanHardened;
}

// A server between a verified offer and its update: it takes no package and
// seals none until the update is built.
[[nodiscard]] inline bool AwaitsUpdate(const HardenedState& state) noexcept {
    return state.Stage == HardenedStage::Accepted;
}

} // namespace sorvex_impl
