// SPDX-License-Identifier: Apache-2.0
// The freshness table of first messages: per client key the greatest
// timestamp, a floor for clients without an entry, the floor raised by
// every eviction, and one claim per timestamp however many threads try.
#include "keys/offer_freshness.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace sorvex_impl {
namespace {

constexpr std::uint64_t kSecond = 1'000'000'000ull;
constexpr std::uint64_t kStart = 1767225600ull * kSecond;

PublicKey ClientKey(std::uint8_t n) {
    PublicKey key{};
    key.fill(n);
    return key;
}

struct Claim {
    const char* What;
    std::uint32_t KeyId;
    std::uint8_t Client;
    std::uint64_t Timestamp;
    Result Want;
};

void Walk(OfferFreshness& table, std::initializer_list<Claim> claims) {
    for (const Claim& c : claims) {
        const PublicKey key = ClientKey(c.Client);
        EXPECT_EQ(ClaimOfferTimestamp(table, c.KeyId, key.data(), c.Timestamp), c.Want) << c.What;
    }
}

TEST(OfferFreshness, EachClientKeyMovesForwardOnly) {
    OfferFreshness table(kStart);
    Walk(table, {
        {"recorded before the restart margin", 5, 1, kStart - 121 * kSecond, Sorvex_ErrReplayedPackage},
        {"within the margin: the one thing a restart forgets", 5, 1, kStart - 119 * kSecond, Sorvex_Ok},
        {"the same offer again", 5, 1, kStart - 119 * kSecond, Sorvex_ErrReplayedPackage},
        {"a later one", 5, 1, kStart + kSecond, Sorvex_Ok},
        {"an earlier one after it", 5, 1, kStart, Sorvex_ErrReplayedPackage},
        {"another key id is another client", 6, 1, kStart, Sorvex_Ok},
        {"another public key too", 5, 2, kStart, Sorvex_Ok},
    });
    EXPECT_EQ(table.Latest.size(), 3u);
}

// Full: the smallest timestamp goes and the floor takes it, so a recording
// of an evicted client stays refused while its new offers pass.
TEST(OfferFreshness, EvictionRaisesTheFloor) {
    OfferFreshness table(kStart, 2);
    Walk(table, {
        {"first", 5, 1, kStart + 10, Sorvex_Ok},
        {"second", 5, 2, kStart + 20, Sorvex_Ok},
        {"third evicts the first", 5, 3, kStart + 30, Sorvex_Ok},
        {"a recording of the evicted client", 5, 1, kStart + 10, Sorvex_ErrReplayedPackage},
        {"the evicted client's next offer", 5, 1, kStart + 11, Sorvex_Ok},
        {"the oldest now, it went at once: its copy meets the floor", 5, 1, kStart + 11, Sorvex_ErrReplayedPackage},
        {"a recording of the second, refused by its entry", 5, 2, kStart + 20, Sorvex_ErrReplayedPackage},
        {"and its next offer", 5, 2, kStart + 21, Sorvex_Ok},
    });
    EXPECT_EQ(table.Floor, kStart + 11);
    EXPECT_EQ(table.Latest.size(), 2u);

    OfferFreshness none(kStart, 0);
    Walk(none, {
        {"no room: the floor alone orders", 5, 1, kStart + 5, Sorvex_Ok},
        {"the same again", 5, 1, kStart + 5, Sorvex_ErrReplayedPackage},
        {"any client below it", 5, 2, kStart + 4, Sorvex_ErrReplayedPackage},
    });
}

TEST(OfferFreshness, OneOfferIsClaimedOnceAcrossThreads) {
    OfferFreshness table(kStart);
    const PublicKey key = ClientKey(7);
    std::atomic<int> accepted{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            for (std::uint64_t i = 1; i <= 200; ++i)
                if (ClaimOfferTimestamp(table, 5, key.data(), kStart + i) == Sorvex_Ok) ++accepted;
        });
    for (std::thread& t : threads) t.join();
    // Every timestamp at most once, and the greatest certainly.
    EXPECT_LE(accepted.load(), 200);
    EXPECT_GE(accepted.load(), 1);
    EXPECT_EQ(table.Latest.begin()->second, kStart + 200);
}

} // namespace
} // namespace sorvex_impl
