// SPDX-License-Identifier: Apache-2.0
// The library's lifecycle through its exports: creation on first use,
// initialisation, finalisation, the settings and the generator's states.
#include "support/api_helpers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace sorvex_impl::test {
namespace {

PublicKeyBytes PeerKey(std::uint8_t n) {
    PublicKeyBytes key{};
    key.fill(n);
    return key;
}

// Saves capacity + 1 client-side records and tells whether the first was
// dropped: the observable effect of the stored cache capacity.
bool FirstRecordEvictedAfter(std::size_t saves) {
    const KeyBytes master{};
    for (std::size_t i = 0; i < saves; ++i)
        EXPECT_EQ(Sorvex_SaveMTKey(PeerKey(static_cast<std::uint8_t>(i + 1)).data(), master.data()), Sorvex_Ok);
    KeyBytes out{};
    return Sorvex_GetMTKey(PeerKey(1).data(), out.data()) == Sorvex_ErrMTKeyNotFound;
}

TEST(Lifecycle, SecondInitChangesNothing) {
    EXPECT_EQ(Sorvex_InitLib(5), Sorvex_Ok);
    EXPECT_EQ(Sorvex_InitLib(9), Sorvex_Ok);
    EXPECT_TRUE(FirstRecordEvictedAfter(6)); // capacity is still 5
}

TEST(Lifecycle, FiniOnlyWhenInitialised) {
    EXPECT_EQ(Sorvex_FiniLib(), Sorvex_ErrNotInited);
    EXPECT_EQ(Sorvex_InitLib(1), Sorvex_Ok);
    EXPECT_EQ(Sorvex_FiniLib(), Sorvex_Ok);
    EXPECT_EQ(Sorvex_FiniLib(), Sorvex_ErrNotInited);
}

TEST(Lifecycle, FiniEmptiesTableAndCacheButKeepsOwnKeysAndSettings) {
    ASSERT_EQ(Sorvex_InitLib(3), Sorvex_Ok);
    const KeyPair own = GenerateKeyPair();
    const KeyPair server = GenerateKeyPair();
    InstallOwnKeyPair(own);
    InstallServerKeyPair(1, server);
    InstallServerKeyPair(2, server);
    const KeyBytes master{};
    ASSERT_EQ(Sorvex_SaveMTKey(server.Public.data(), master.data()), Sorvex_Ok);
    Sorvex_SetUserType(1);

    ASSERT_EQ(Sorvex_FiniLib(), Sorvex_Ok);
    ASSERT_EQ(Sorvex_InitLib(4), Sorvex_Ok);

    KeyBytes out{};
    EXPECT_EQ(Sorvex_SrvGenerateMasterKey(1, own.Public.data(), out.data()), Sorvex_ErrNoServerKey);
    EXPECT_EQ(Sorvex_SrvGenerateMasterKey(2, own.Public.data(), out.data()), Sorvex_ErrNoServerKey);
    EXPECT_EQ(Sorvex_GetMTKey(server.Public.data(), out.data()), Sorvex_ErrMTKeyNotFound);
    // The own key pair survived: the client-side derivation still parses it.
    EXPECT_EQ(Sorvex_GenerateMasterKey(server.Public.data(), out.data()), Sorvex_Ok);
    // The role survived: in the server role an unknown key id is refused.
    auto session = NewSession();
    std::uint8_t package[SORVEX_REQUEST_OVERHEAD];
    std::uint32_t length = 0;
    EXPECT_EQ(Sorvex_EncECDHReqPackage(session.get(), 9, master.data(), master.data(), nullptr, 0, package, &length),
              Sorvex_ErrNoServerKey);
    // The new capacity applies.
    EXPECT_FALSE(FirstRecordEvictedAfter(4));
    ASSERT_EQ(Sorvex_SaveMTKey(PeerKey(5).data(), master.data()), Sorvex_Ok);
    EXPECT_EQ(Sorvex_GetMTKey(PeerKey(1).data(), out.data()), Sorvex_ErrMTKeyNotFound);
}

TEST(Lifecycle, SessionKeysAreFreshAndNeedASeededGenerator) {
    KeyBytes a = FilledKey(0xA5), b{};
    EXPECT_EQ(Sorvex_GenerateSessionKey(nullptr), Sorvex_ErrInvalidParam);
    // Before InitLib the generator holds no state: refused, nothing written.
    EXPECT_EQ(Sorvex_GenerateSessionKey(a.data()), Sorvex_ErrRandom);
    EXPECT_EQ(a, FilledKey(0xA5));
    ASSERT_EQ(Sorvex_InitLib(0), Sorvex_Ok);
    EXPECT_EQ(Sorvex_GenerateSessionKey(a.data()), Sorvex_Ok);
    EXPECT_EQ(Sorvex_GenerateSessionKey(b.data()), Sorvex_Ok);
    EXPECT_NE(a, b);
    EXPECT_NE(a, KeyBytes{});
    ASSERT_EQ(Sorvex_FiniLib(), Sorvex_Ok);
    b.fill(0x5A);
    EXPECT_EQ(Sorvex_GenerateSessionKey(b.data()), Sorvex_ErrRandom);
    EXPECT_EQ(b[0], 0x5A);
    // Initialised again, it draws again.
    ASSERT_EQ(Sorvex_InitLib(0), Sorvex_Ok);
    EXPECT_EQ(Sorvex_GenerateSessionKey(b.data()), Sorvex_Ok);
}

TEST(Lifecycle, KeyGenerationNeedsEntropySources) {
    std::uint8_t pub[SORVEX_KEY_DER_MAX] = {};
    std::uint8_t priv[SORVEX_KEY_DER_MAX] = {};
    std::uint32_t pubLen = 77, privLen = 77;
    EXPECT_EQ(Sorvex_GeneratePublicAndPrivateKey(pub, &pubLen, priv, &privLen), Sorvex_ErrDrbgSeed);
    EXPECT_EQ(Sorvex_GeneratePublicAndPrivateKey(pub, nullptr, priv, &privLen), Sorvex_ErrInvalidParam);
    EXPECT_EQ(pubLen, 77u);
    EXPECT_EQ(privLen, 77u);
    ASSERT_EQ(Sorvex_InitLib(0), Sorvex_Ok);
    EXPECT_EQ(Sorvex_GeneratePublicAndPrivateKey(pub, &pubLen, priv, &privLen), Sorvex_Ok);
    ASSERT_EQ(Sorvex_FiniLib(), Sorvex_Ok);
    EXPECT_EQ(Sorvex_GeneratePublicAndPrivateKey(pub, &pubLen, priv, &privLen), Sorvex_ErrDrbgSeed);
    // A failed re-seeding leaves nothing to draw from.
    KeyBytes key{};
    EXPECT_EQ(Sorvex_GenerateSessionKey(key.data()), Sorvex_ErrRandom);
}

TEST(Lifecycle, KeyGenerationKeepsTheGeneratorUsable) {
    ASSERT_EQ(Sorvex_InitLib(0), Sorvex_Ok);
    (void)GenerateKeyPair();
    KeyBytes key{};
    EXPECT_EQ(Sorvex_GenerateSessionKey(key.data()), Sorvex_Ok);
    EXPECT_EQ(Sorvex_InitLib(0), Sorvex_Ok);
}

TEST(Lifecycle, RoleSetFirstIsStoredUnchecked) {
    // The very first call of the process creates the context, then stores 1.
    Sorvex_SetUserType(1);
    EXPECT_EQ(Sorvex_FiniLib(), Sorvex_ErrNotInited);
    auto session = NewSession();
    KeyBytes key{};
    std::uint8_t package[SORVEX_REQUEST_OVERHEAD];
    std::uint32_t length = 0;
    EXPECT_EQ(Sorvex_EncECDHReqPackage(session.get(), 3, key.data(), key.data(), nullptr, 0, package, &length),
              Sorvex_ErrNoServerKey);
    // Any other value is stored and makes the request operations do nothing.
    Sorvex_SetUserType(7);
    length = 4242;
    EXPECT_EQ(Sorvex_EncECDHReqPackage(session.get(), 3, key.data(), key.data(), nullptr, 0, package, &length),
              Sorvex_Ok);
    EXPECT_EQ(length, 4242u);
}

TEST(Lifecycle, ConcurrentFirstCallsShareOneContext) {
    constexpr int kThreads = 16;
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    std::vector<std::uint32_t> results(kThreads, 99);
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            ready.fetch_add(1);
            while (ready.load() < kThreads) {
            }
            // Every thread installs under its own key id as its first call.
            const std::uint8_t key[4] = {1, 2, 3, static_cast<std::uint8_t>(i)};
            Sorvex_SrvSetPBKeyAndPRKey(static_cast<std::uint32_t>(i), key, 4, key, 4);
            results[static_cast<std::size_t>(i)] = Sorvex_InitLib(2);
        });
    }
    for (auto& t : threads) t.join();
    for (auto r : results) EXPECT_EQ(r, Sorvex_Ok);
    // One table holds every thread's record: each derivation finds its key
    // id (and fails to parse the 4-byte key) instead of reporting it absent.
    const PublicKeyBytes peer{};
    for (int i = 0; i < kThreads; ++i) {
        KeyBytes out{};
        EXPECT_EQ(Sorvex_SrvGenerateMasterKey(static_cast<std::uint32_t>(i), peer.data(), out.data()),
                  Sorvex_ErrKeyParse);
    }
}

} // namespace
} // namespace sorvex_impl::test
