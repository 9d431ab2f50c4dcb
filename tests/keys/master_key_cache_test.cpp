// SPDX-License-Identifier: Apache-2.0
// The master key cache through Sorvex_SaveMTKey and Sorvex_GetMTKey:
// first in, first out, bounded by the capacity given to Sorvex_InitLib.
#include "support/api_helpers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

namespace sorvex_impl::test {
namespace {

// Distinct peers that differ in two bytes far apart.
PublicKeyBytes Peer(std::uint32_t n) {
    PublicKeyBytes key{};
    key.fill(0x30);
    key[0] = static_cast<std::uint8_t>(n);
    key[90] = static_cast<std::uint8_t>(n >> 8);
    return key;
}

KeyBytes Master(std::uint32_t n, std::uint8_t version = 0) {
    KeyBytes key{};
    key.fill(version);
    key[0] = static_cast<std::uint8_t>(n);
    key[31] = static_cast<std::uint8_t>(n >> 8);
    return key;
}

void Save(std::uint32_t peer, std::uint8_t version = 0) {
    ASSERT_EQ(Sorvex_SaveMTKey(Peer(peer).data(), Master(peer, version).data()), Sorvex_Ok);
}

// The master key the cache returns for a peer; none on a miss (which
// leaves the output untouched).
std::optional<KeyBytes> Get(std::uint32_t peer) {
    KeyBytes out = FilledKey(0xEE);
    const std::uint32_t r = Sorvex_GetMTKey(Peer(peer).data(), out.data());
    if (r == Sorvex_Ok) return out;
    EXPECT_EQ(r, Sorvex_ErrMTKeyNotFound);
    EXPECT_EQ(out, FilledKey(0xEE));
    return std::nullopt;
}

// Expects exactly the peers [first, last] (1-based save order) of the
// peers 1..saved to be cached.
void ExpectCached(std::uint32_t saved, std::uint32_t first, std::uint32_t last) {
    for (std::uint32_t p = 1; p <= saved; ++p) {
        SCOPED_TRACE(p);
        const auto got = Get(p);
        if (p >= first && p <= last) {
            ASSERT_TRUE(got.has_value());
            EXPECT_EQ(*got, Master(p));
        } else {
            EXPECT_FALSE(got.has_value());
        }
    }
}

struct Capacity {
    const char* what;
    std::optional<std::uint8_t> InitCapacity; // none: Sorvex_InitLib never called
    std::uint32_t Holds;                      // records the cache keeps
};

void PrintTo(const Capacity& c, std::ostream* os) { *os << c.what; }

class CacheCapacity : public ::testing::TestWithParam<Capacity> {};

TEST_P(CacheCapacity, KeepsTheNewestRecordsAndDropsTheOldestFirst) {
    const Capacity& c = GetParam();
    if (c.InitCapacity) {
        ASSERT_EQ(Sorvex_InitLib(*c.InitCapacity), Sorvex_Ok);
    }
    const std::uint32_t n = c.Holds;
    for (std::uint32_t p = 1; p <= n; ++p) Save(p);
    ExpectCached(n, 1, n);
    // Lookups do not refresh a record: the oldest goes first.
    ASSERT_TRUE(Get(1).has_value());
    Save(n + 1);
    ExpectCached(n + 1, 2, n + 1);
    Save(n + 2);
    Save(n + 3);
    ExpectCached(n + 3, 4, n + 3);
}

INSTANTIATE_TEST_SUITE_P(Capacities, CacheCapacity,
                         ::testing::Values(
                             // Capacity 0 still stores: one record.
                             Capacity{"Zero", 0, 1}, Capacity{"NotInitialised", std::nullopt, 1},
                             Capacity{"One", 1, 1}, Capacity{"Two", 2, 2}, Capacity{"Five", 5, 5},
                             Capacity{"Max", 255, 255}),
                         [](const auto& test) { return std::string(test.param.what); });

TEST(Cache, RepeatedPeerAppendsAndTheOlderRecordWins) {
    ASSERT_EQ(Sorvex_InitLib(3), Sorvex_Ok);
    Save(1, 1);
    Save(1, 2);
    EXPECT_EQ(Get(1), Master(1, 1));
    Save(2);
    Save(3); // drops the first record of peer 1
    EXPECT_EQ(Get(1), Master(1, 2));
    Save(4); // drops the second
    EXPECT_FALSE(Get(1).has_value());
    EXPECT_EQ(Get(4), Master(4));
}

TEST(Cache, MatchesAll91Bytes) {
    ASSERT_EQ(Sorvex_InitLib(4), Sorvex_Ok);
    Save(7);
    for (std::size_t at : {0u, 1u, 45u, 89u, 90u}) {
        SCOPED_TRACE(at);
        PublicKeyBytes near = Peer(7);
        near[at] ^= 0x80;
        KeyBytes out{};
        EXPECT_EQ(Sorvex_GetMTKey(near.data(), out.data()), Sorvex_ErrMTKeyNotFound);
    }
    EXPECT_EQ(Get(7), Master(7));
}

TEST(Cache, NullPointersAreRefusedWithoutSearchingOrStoring) {
    ASSERT_EQ(Sorvex_InitLib(4), Sorvex_Ok);
    Save(1);
    const auto peer = Peer(1);
    const auto other = Peer(2);
    const auto master = Master(2);
    KeyBytes out = FilledKey(0xEE);
    EXPECT_EQ(Sorvex_GetMTKey(nullptr, out.data()), Sorvex_ErrInvalidParam);
    EXPECT_EQ(Sorvex_GetMTKey(peer.data(), nullptr), Sorvex_ErrInvalidParam) << "a record matches";
    EXPECT_EQ(Sorvex_GetMTKey(nullptr, nullptr), Sorvex_ErrInvalidParam);
    EXPECT_EQ(out[0], 0xEE);
    EXPECT_EQ(Sorvex_SaveMTKey(nullptr, master.data()), Sorvex_ErrInvalidParam);
    EXPECT_EQ(Sorvex_SaveMTKey(other.data(), nullptr), Sorvex_ErrInvalidParam);
    EXPECT_EQ(Sorvex_SaveMTKey(nullptr, nullptr), Sorvex_ErrInvalidParam);
    EXPECT_FALSE(Get(2).has_value());
    // Nothing was stored in the refused saves: with capacity 4, three more
    // saves still keep the first record.
    Save(3);
    Save(4);
    Save(5);
    EXPECT_EQ(Get(1), Master(1));
}

TEST(Cache, EmptyCacheMisses) {
    EXPECT_FALSE(Get(1).has_value());
    ASSERT_EQ(Sorvex_InitLib(2), Sorvex_Ok);
    EXPECT_FALSE(Get(1).has_value());
}

} // namespace
} // namespace sorvex_impl::test
