// SPDX-License-Identifier: Apache-2.0
// What a Session keeps for the hardened profile: the profile the host
// chose, how far the current handshake has come, and the per-direction
// data keys once it runs hardened.
#pragma once

#include "core/bytes.h"
#include "crypto/crypto.h"
#include "packet_window.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace sorvex_impl {

inline constexpr std::uint32_t kProfileBase = 0;
inline constexpr std::uint32_t kProfileOffer = 1;
inline constexpr std::uint32_t kProfileRequire = 2;
inline constexpr std::uint32_t kProfileRequireV2 = 3;
// The versions of the profile this library speaks.
inline constexpr std::uint8_t kHardenedV1 = 1;
inline constexpr std::uint8_t kHardenedV2 = 2;
inline constexpr std::size_t kHandshakeNonceSize = 16;
inline constexpr std::size_t kRequestHashSize = 32;

enum class HardenedStage : std::uint8_t {
    None,     // no hardened handshake under way: the Session runs base
    Offered,  // client: its request carried an offer
    Accepted, // server: it verified an offer and has not answered yet
    Active,   // both data keys are in place
};

// The version 2 sealed kinds carry the key phase, which changes with every
// handshake on the Session.
inline constexpr std::uint8_t kPhaseCount = 2;

struct HardenedState {
    std::uint32_t Profile = kProfileBase;
    HardenedStage Stage = HardenedStage::None;
    // The version of the handshake under way (client: 2 when its offer
    // carried the mark; server: 2 when it found the mark), then the version
    // that runs once Active.
    std::uint8_t Version = 0;
    // The highest version this Session offers or answers: 2, or 1 through
    // the internal seam LimitHardenedVersion (a peer of the released
    // version 1, for the tests and the benchmark).
    std::uint8_t MaxVersion = kHardenedV2;
    std::uint8_t Phase = 0; // version 2: the key phase of the data keys
    // Version 2, client: e from its offer until the acceptance is checked,
    // and E = e * G, so that e is not multiplied out again.
    crypto::Scalar Ephemeral;
    crypto::Point EphemeralPoint{};
    // Version 2, server: lift(x(E)) from the verified offer until the update.
    crypto::Point PeerEphemeral{};
    Secret<kHandshakeNonceSize> ClientNonce;
    std::array<std::uint8_t, kRequestHashSize> RequestHash{}; // SHA-256 of the offering request
    // SHA-256 of a request from its body length field on, which stripping
    // an offer leaves as it was: the client's of its offer, the server's of
    // a base request it read under offer (then SentinelDue).
    std::array<std::uint8_t, kRequestHashSize> StrippedHash{};
    bool SentinelDue = false; // server: its next update carries the sentinel key
    SecretKey HandshakeMasterKey;  // client: the master key of its own offer
    // The session key an offer carried (version 2: x(E)): the client's of its
    // own offer, the server's of the offer it verified (for S*).
    SecretKey HandshakeSessionKey;
    SecretKey SendKey;
    SecretKey ReceiveKey;
    // ChaCha20-Poly1305 keyed once with SendKey and ReceiveKey.
    crypto::AeadHandle SendAead;
    crypto::AeadHandle ReceiveAead;
    // Set when the Session first runs hardened and never cleared: from then
    // on it acts as require, so no later step falls back to base.
    bool RanHardened = false;
    // Set when the Session first runs version 2: from then on it takes no
    // version 1 handshake either.
    bool RanV2 = false;
    // Rekeying in place (version 2): the Session runs with its keys while a
    // new handshake is under way on it (client: its offer is out; server:
    // it verified the offer and owes the update). The handshake fields
    // above then describe the new handshake.
    bool Rekeying = false;
    // After a rekeying, the previous receive key, its AEAD state and its
    // replay window, kept until a package of the new phase opens.
    bool PreviousKept = false;
    std::uint8_t PreviousPhase = 0;
    SecretKey PreviousReceiveKey;
    crypto::AeadHandle PreviousReceiveAead;
    PacketWindow PreviousWindow; // its ring allocated by the first rekeying, released with the Session
};

// Wipes the previous receive key of a rekeying and empties its window.
void DropPreviousKeys(HardenedState& state) noexcept;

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
    return state.Profile == kProfileRequire || state.Profile == kProfileRequireV2 || state.RanHardened;
}

// Whether version 1 is refused as well: the host chose require version 2,
// or the Session has run version 2.
[[nodiscard]] inline bool RequiresV2(const HardenedState& state) noexcept {
    return state.Profile == kProfileRequireV2 || state.RanV2;
}

// Test seam: the Session offers (client) and answers (server) version
// maxVersion at most, as a peer of the released version 1 does.
inline void LimitHardenedVersion(HardenedState& state, std::uint8_t maxVersion) noexcept {
    state.MaxVersion = maxVersion;
}

// A server between a verified offer and its update: it takes no package and
// seals none until the update is built.
[[nodiscard]] inline bool AwaitsUpdate(const HardenedState& state) noexcept {
    return state.Stage == HardenedStage::Accepted;
}

// A Session that runs version 2 and may begin a new handshake on itself.
[[nodiscard]] inline bool CanRekey(const HardenedState& state) noexcept {
    return state.Stage == HardenedStage::Active && state.Version == kHardenedV2;
}

} // namespace sorvex_impl
