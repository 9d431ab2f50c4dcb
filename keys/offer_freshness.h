// SPDX-License-Identifier: Apache-2.0
// The freshness of first messages for version 2 of the hardened profile:
// per client key (key id and client public key), the greatest offer
// timestamp accepted, and a floor for clients without an entry. Bounded:
// when full, the entry with the smallest timestamp goes and the floor rises
// to it, so no offer recorded before an eviction becomes fresh again. In
// memory only: a new table starts with its floor at its creator's clock
// minus a margin, which is all a restart forgets. The KeyStore holds the
// library's one beside the master key cache.
#pragma once

#include "core/bytes.h"
#include "core/result.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>

namespace sorvex_impl {

inline constexpr std::size_t kOfferFreshnessCapacity = 1024;
// Clocks of clients and server may differ by this much after a restart.
inline constexpr std::uint64_t kOfferRestartMarginNs = 120'000'000'000ull;

struct OfferFreshness {
    using ClientKey = std::array<std::uint8_t, 4 + kPublicKeySize>;

    explicit OfferFreshness(std::uint64_t startNs, std::size_t capacity = kOfferFreshnessCapacity) noexcept
        : Floor(startNs > kOfferRestartMarginNs ? startNs - kOfferRestartMarginNs : 0), Capacity(capacity) {}
    OfferFreshness(const OfferFreshness&) = delete;
    OfferFreshness& operator=(const OfferFreshness&) = delete;

    std::mutex Lock; // held for one claim, never across cryptographic work
    std::map<ClientKey, std::uint64_t> Latest;
    std::uint64_t Floor;
    std::size_t Capacity;
};

// Accepts an offer stamped timestampNs from the client key once: Ok when
// it is later than the client's entry (or, without one, than the floor),
// and then records it; ErrReplayedPackage (nothing changed) otherwise;
// ErrOutOfMemory when a new entry cannot be made. Checking and recording
// are one step, so two copies of one offer on two threads cannot both pass.
[[nodiscard]] Result ClaimOfferTimestamp(OfferFreshness& table, std::uint32_t keyId, const std::uint8_t* publicKey,
                                         std::uint64_t timestampNs) noexcept;

} // namespace sorvex_impl
