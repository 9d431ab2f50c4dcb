// SPDX-License-Identifier: Apache-2.0
#include "offer_freshness.h"

#include "core/fault.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace sorvex_impl {

Result ClaimOfferTimestamp(OfferFreshness& table, std::uint32_t keyId, const std::uint8_t* publicKey,
                           std::uint64_t timestampNs) noexcept {
    OfferFreshness::ClientKey key{};
    StoreU32be(key.data(), keyId);
    std::memcpy(key.data() + 4, publicKey, kPublicKeySize);

    const std::lock_guard<std::mutex> hold(table.Lock);
    const auto found = table.Latest.find(key);
    if (found != table.Latest.end()) {
        if (timestampNs <= found->second) return Sorvex_ErrReplayedPackage;
        found->second = timestampNs;
        return Sorvex_Ok;
    }
    if (timestampNs <= table.Floor) return Sorvex_ErrReplayedPackage;
    // Inserted first, so that a failure leaves the table as it was; then the
    // smallest timestamp goes when there is no room (it may be this one:
    // the floor then refuses its copies).
    try {
        if (AllocationRefused()) throw std::bad_alloc();
        table.Latest.emplace(key, timestampNs);
    } catch (const std::bad_alloc&) {
        return Sorvex_ErrOutOfMemory;
    }
    if (table.Latest.size() > table.Capacity) {
        const auto oldest = std::min_element(table.Latest.begin(), table.Latest.end(),
                                             [](const auto& x, const auto& y) { return x.second < y.second; });
        table.Floor = std::max(table.Floor, oldest->second);
        table.Latest.erase(oldest);
    }
    return Sorvex_Ok;
}

} // namespace sorvex_impl
