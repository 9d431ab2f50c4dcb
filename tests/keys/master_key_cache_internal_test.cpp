// SPDX-License-Identifier: Apache-2.0
// The server-side save and lookup of the master key cache, and how they
// share one sequence with the client-side records.
#include "core/context.h"
#include "core/lifecycle.h"
#include "keys/key_store.h"
#include "keys/key_pair.h"
#include "keys/master_key_cache.h"
#include "keys/server_key_table.h"

#include <gtest/gtest.h>

#include <deque>
#include <optional>
#include <random>

namespace sorvex_impl {
namespace {

// Tests the master key cache below the exports, where server records carry a key id. The fixture
// builds peers and master keys from small numbers, saves from either side and turns a lookup into
// an optional. Records of both sides sit in one first-in, first-out sequence, but a server save
// drops the oldest only above the capacity, a client save already at it. Each test sets a capacity
// before it saves. Peers differ in their first and last byte: 258 gives key[0] = 2 and key[90] =
// 1, so it is not mistaken for 2.
PublicKey Peer(std::uint32_t n) {
    PublicKey key{};
    key.fill(0x30);
    key[0] = static_cast<std::uint8_t>(n);
    key[90] = static_cast<std::uint8_t>(n >> 8);
    return key;
}

// Two bytes carry n, which keeps the step numbers up to 400 in the random test apart. The fixed
// last byte makes even Master(0) differ from a Key that was never written.
Key Master(std::uint32_t n) {
    Key key{};
    key[0] = static_cast<std::uint8_t>(n);
    key[1] = static_cast<std::uint8_t>(n >> 8);
    key[31] = 0x5C;
    return key;
}

class ServerCache : public ::testing::Test {
protected:
    // A failed ASSERT_ returns from this helper only; the test itself goes on with the failure
    // recorded.
    void SetCapacity(std::uint8_t n) { ASSERT_EQ(InitLib(ctx, n), Sorvex_Ok); }

    void SaveServer(std::uint32_t keyId, std::uint32_t peer, std::uint32_t master) {
        ASSERT_EQ(SaveServerMasterKey(ctx, keyId, Peer(peer).data(), Master(master).data()), Sorvex_Ok);
    }
    void SaveClient(std::uint32_t peer, std::uint32_t master) {
        ASSERT_EQ(SaveClientMasterKey(ctx, Peer(peer).data(), Master(master).data()), Sorvex_Ok);
    }
    // The master key found, none on a miss (output untouched then).
    std::optional<Key> LookupServer(std::uint32_t keyId, std::uint32_t peer) {
        return Found(LookupServerMasterKey(keyId, Peer(peer).data(), out.data()));
    }
    std::optional<Key> LookupClient(std::uint32_t peer) {
        return Found(LookupClientMasterKey(Peer(peer).data(), out.data()));
    }

    // A reference to the context that Context() hands out, so the fixture does not own it.
    LibraryContext& ctx = Context();
    // Holds the 0xEE pattern between lookups. A hit overwrites it and Found puts it back, so the
    // next miss can again be checked for stray writes.
    Key out = Untouched();

private:
    static Key Untouched() {
        Key key{};
        key.fill(0xEE);
        return key;
    }
    std::optional<Key> Found(Result r) {
        const Key found = out;
        out = Untouched();
        if (r == Sorvex_Ok) return found;
        // Any other error fails the test here, though the caller still sees it as a miss.
        EXPECT_EQ(r, Sorvex_ErrMTKeyNotFound);
        EXPECT_EQ(found, Untouched()) << "output written on a miss";
        return std::nullopt;
    }
};

// WithParamInterface adds the parameter to a fixture that already derives from testing::Test;
// TestWithParam would bring in a second Test base.
class ServerCacheCapacity : public ServerCache, public ::testing::WithParamInterface<int> {};

// The size is compared before the new record is added. With n = 2, saves 1 to 3 all stay, save 4
// finds 3 > 2 and drops peer 1, and save 5 drops peer 2.
TEST_P(ServerCacheCapacity, DropsTheOldestOnlyWhenHoldingMoreThanCapacity) {
    const auto n = static_cast<std::uint32_t>(GetParam());
    SetCapacity(static_cast<std::uint8_t>(n));
    // n + 1 records stay.
    for (std::uint32_t p = 1; p <= n + 1; ++p) SaveServer(1, p, p);
    for (std::uint32_t p = 1; p <= n + 1; ++p) EXPECT_EQ(LookupServer(1, p), Master(p)) << p;
    // The next save drops exactly the oldest.
    SaveServer(1, n + 2, n + 2);
    EXPECT_FALSE(LookupServer(1, 1).has_value());
    for (std::uint32_t p = 2; p <= n + 2; ++p) EXPECT_EQ(LookupServer(1, p), Master(p)) << p;
    SaveServer(1, n + 3, n + 3);
    EXPECT_FALSE(LookupServer(1, 2).has_value());
    EXPECT_EQ(LookupServer(1, 3), Master(3));
}

// With 255 the cache comes to hold 256 records, a count that no longer fits in the eight bits of
// the capacity.
INSTANTIATE_TEST_SUITE_P(Capacities, ServerCacheCapacity, ::testing::Values(0, 1, 2, 3, 255));

TEST_F(ServerCache, KeyIdMustMatchInAll32Bits) {
    SetCapacity(8);
    SaveServer(0x12345605u, 1, 10);
    SaveServer(0u, 2, 20);
    SaveServer(0xFFFFFFFFu, 3, 30);
    struct Case {
        std::uint32_t keyId;
        std::uint32_t peer;
        std::optional<std::uint32_t> master;
    };
    // 0x05 and 0x5605 are the low 8 and 16 bits of 0x12345605, 0x92345605 flips its top bit and
    // 0x12345604 its lowest. With 0x12345605 and peer 2, both values are in the cache but in
    // different records.
    const Case cases[] = {
        {0x12345605u, 1, 10}, {0x05u, 1, {}},  {0x5605u, 1, {}},       {0x92345605u, 1, {}},
        {0x12345604u, 1, {}}, {0x12345605u, 2, {}}, {0u, 2, 20},       {0x100u, 2, {}},
        {0x80000000u, 2, {}}, {0xFFFFFFFFu, 3, 30}, {0xFFu, 3, {}},    {0x7FFFFFFFu, 3, {}},
        {0xFFFFFFFEu, 3, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << "key id 0x" << c.keyId << " peer " << c.peer);
        const auto got = LookupServer(c.keyId, c.peer);
        if (c.master)
            EXPECT_EQ(got, Master(*c.master));
        else
            EXPECT_FALSE(got.has_value());
    }
}

TEST_F(ServerCache, ClientLookupFindsServerRecordsWhateverTheirKeyId) {
    SetCapacity(8);
    SaveServer(9, 1, 10);
    SaveServer(0xFFFFFFFFu, 2, 20);
    EXPECT_EQ(LookupClient(1), Master(10));
    EXPECT_EQ(LookupClient(2), Master(20));
}

TEST_F(ServerCache, ServerLookupNeverMatchesClientRecords) {
    SetCapacity(8);
    SaveClient(1, 10);
    for (std::uint32_t keyId : {0u, 1u, 0xFFu, 0xFFFFFFFFu}) {
        SCOPED_TRACE(keyId);
        EXPECT_FALSE(LookupServer(keyId, 1).has_value());
    }
    // A server record for the same peer behind it is found.
    SaveServer(0, 1, 11);
    EXPECT_EQ(LookupServer(0, 1), Master(11));
    EXPECT_EQ(LookupClient(1), Master(10)) << "the older, client-side record";
}

// A save appends without looking for an equal record, and a lookup takes the first match from the
// oldest end. Master key 11 therefore stays hidden until 10 is dropped.
TEST_F(ServerCache, RepeatedRecordTheOlderWins) {
    SetCapacity(2);
    SaveServer(4, 1, 10);
    SaveServer(4, 1, 11);
    SaveServer(4, 2, 20);
    EXPECT_EQ(LookupServer(4, 1), Master(10));
    SaveServer(4, 3, 30); // holds 3 > 2: drops the first
    EXPECT_EQ(LookupServer(4, 1), Master(11));
}

TEST_F(ServerCache, BothSidesShareOneSequence) {
    SetCapacity(2);
    // Each step, then the peers expected in the cache afterwards.
    struct Step {
        bool server;
        std::uint32_t peer;
        std::vector<std::uint32_t> cached;
    };
    // A client save drops one record, not as many as it takes to get down to the capacity. Step 4
    // finds 3 records, drops peer 1 and appends peer 4, so 3 remain.
    const Step steps[] = {
        {true, 1, {1}},         {true, 2, {1, 2}},      {true, 3, {1, 2, 3}},
        {false, 4, {2, 3, 4}},  // a client save drops at 2 or more
        {false, 5, {3, 4, 5}},
        {true, 6, {4, 5, 6}},   // a server save drops above 2
        {false, 7, {5, 6, 7}},
    };
    std::vector<std::uint32_t> saved;
    for (const Step& s : steps) {
        if (s.server)
            SaveServer(3, s.peer, s.peer);
        else
            SaveClient(s.peer, s.peer);
        saved.push_back(s.peer);
        for (std::uint32_t p : saved) {
            SCOPED_TRACE(testing::Message() << "after saving " << s.peer << ", peer " << p);
            const bool want = std::find(s.cached.begin(), s.cached.end(), p) != s.cached.end();
            // The client lookup serves for both kinds of step, since it also finds server records.
            EXPECT_EQ(LookupClient(p).has_value(), want);
        }
    }
}

// Random mixes of both saves against a plain model of the rules.
TEST_F(ServerCache, RandomMixMatchesTheModel) {
    for (std::uint8_t capacity : {0, 1, 2, 3, 7}) {
        // Capacity and cache are set directly, so one test can go through five capacities without
        // another InitLib.
        ctx.MasterKeyCacheCapacity.store(capacity);
        EmptyMasterKeyCache();
        struct Record {
            // None for a client record; an empty optional never equals a key id, so the server
            // lookup of the model skips it.
            std::optional<std::uint32_t> keyId;
            std::uint32_t peer;
            std::uint32_t master;
        };
        std::deque<Record> model;
        // The seed is fixed for each capacity and mt19937 is fully specified, so a failure at a
        // given step can be repeated.
        std::mt19937 rng(capacity + 1u);
        for (std::uint32_t i = 1; i <= 400; ++i) {
            SCOPED_TRACE(testing::Message() << "capacity " << int{capacity} << " step " << i);
            // Six peers and three key ids make only 18 pairs, so repeats are frequent. The master
            // key is the step number and tells which of the repeats was found.
            const std::uint32_t peer = rng() % 6;
            const std::uint32_t keyId = rng() % 3;
            if (rng() % 2 == 0) {
                if (model.size() > capacity) model.pop_front();
                model.push_back({keyId, peer, i});
                SaveServer(keyId, peer, i);
            } else {
                // The check for an empty model matters at capacity 0, where size() >= 0 holds even
                // with nothing to pop.
                if (!model.empty() && model.size() >= capacity) model.pop_front();
                model.push_back({std::nullopt, peer, i});
                SaveClient(peer, i);
            }
            for (std::uint32_t p = 0; p < 6; ++p) {
                std::optional<Key> wantClient;
                for (const Record& r : model)
                    if (r.peer == p) {
                        // The search starts at the front and stops at the first match, so the
                        // oldest record wins, as in the cache.
                        wantClient = Master(r.master);
                        break;
                    }
                ASSERT_EQ(LookupClient(p), wantClient) << "client lookup, peer " << p;
                for (std::uint32_t k = 0; k < 3; ++k) {
                    std::optional<Key> wantServer;
                    for (const Record& r : model)
                        if (r.peer == p && r.keyId == k) {
                            wantServer = Master(r.master);
                            break;
                        }
                    ASSERT_EQ(LookupServer(k, p), wantServer) << "server lookup, peer " << p << " key id " << k;
                }
            }
        }
    }
}

TEST_F(ServerCache, NullPointersAreRefusedAndStoreNothing) {
    SetCapacity(4);
    const auto peer = Peer(1);
    const auto master = Master(1);
    EXPECT_EQ(SaveServerMasterKey(ctx, 1, peer.data(), nullptr), Sorvex_ErrInvalidParam);
    EXPECT_EQ(SaveServerMasterKey(ctx, 1, nullptr, master.data()), Sorvex_ErrInvalidParam);
    EXPECT_FALSE(LookupServer(1, 1).has_value());
    // Stores a matching record, so the null output below is refused for being null and not because
    // of a miss.
    SaveServer(1, 1, 1);
    EXPECT_EQ(LookupServerMasterKey(1, peer.data(), nullptr), Sorvex_ErrInvalidParam);
    EXPECT_EQ(LookupServerMasterKey(1, nullptr, out.data()), Sorvex_ErrInvalidParam);
    EXPECT_EQ(out[0], 0xEE);
}

TEST_F(ServerCache, OwnKeyInstallationEmptiesServerRecordsAndServerInstallationKeepsThem) {
    SetCapacity(4);
    SaveServer(1, 1, 1);
    SaveServer(2, 2, 2);
    // These bytes need not form a key pair: both installations return Sorvex_Ok, and only their
    // effect on the cache is of interest.
    const std::uint8_t key[91] = {0x30};
    ASSERT_EQ(InstallServerKey(1, key, 91, key, 91), Sorvex_Ok);
    EXPECT_EQ(LookupServer(1, 1), Master(1));
    // Must come after the server installation has been checked, because it removes the records
    // that check relies on.
    ASSERT_EQ(SetOwnKeyPair(key, 91, key, 91), Sorvex_Ok);
    EXPECT_FALSE(LookupServer(1, 1).has_value());
    EXPECT_FALSE(LookupServer(2, 2).has_value());
}

} // namespace
} // namespace sorvex_impl
