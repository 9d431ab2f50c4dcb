// SPDX-License-Identifier: Apache-2.0
// No key survives in memory the library hands back: a Session after
// DestroySession, the cache and key table records when they are dropped or
// moved, and the KeyStore at tear-down.
//
// This program replaces the global operator new and delete. The
// replacements only route to malloc and free until a test arms the hook;
// while armed, every block handed to operator delete is searched for the
// key halves the test names before it is freed. Every other test linked
// into this program sees plain allocation.
#include "core/context.h"
#include "core/lifecycle.h"
#include "keys/key_store.h"
#include "fixtures/hardened_v2_answers.h"
#include "fixtures/known_answers.h"
#include "keys/key_pair.h"
#include "keys/master_key_cache.h"
#include "keys/server_key_table.h"
#include "package/hardened_v2_schedule.h"
#include "package/package.h"
#include "session/session.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <new>
#include <ostream>

#include <malloc.h>
#if defined(_WIN32)
#define SORVEX_BLOCK_SIZE(p) _msize(p)
#else
#define SORVEX_BLOCK_SIZE(p) malloc_usable_size(p)
#endif
#if defined(__has_include)
#if __has_include(<valgrind/memcheck.h>)
#include <valgrind/memcheck.h>
#endif
#endif
#if !defined(VALGRIND_MAKE_MEM_DEFINED)
#define VALGRIND_MAKE_MEM_DEFINED(p, n) ((void)(p), (void)(n))
#define RUNNING_ON_VALGRIND 0
#endif

// Every call must reach the replacement through its symbol, never a copy
// inlined into this file: Valgrind swaps the symbols for its own allocator,
// and a mix of the two would free blocks with the wrong function.
#if defined(__clang__)
#define SORVEX_REPLACEMENT __attribute__((noinline))
#elif defined(__GNUC__)
#define SORVEX_REPLACEMENT __attribute__((noipa))
#else
#define SORVEX_REPLACEMENT
#endif

namespace {

// Key halves: a copy of half a key is as bad as a copy of all of it.
constexpr std::size_t kNeedleSize = 16;
constexpr std::size_t kMaxNeedles = 16;
constexpr std::size_t kMaxBlocks = 64;

// Plain globals, constant-initialised, so the hook works before main and
// during static destruction.
struct Hook {
    std::atomic<bool> Armed{false};
    bool ExitOnFind = false; // the tear-down child reports through its exit code
    std::size_t NeedleCount = 0;
    std::uint8_t Needles[kMaxNeedles][kNeedleSize] = {};
    std::atomic<std::size_t> Found{0};
    std::atomic<std::size_t> Scanned{0};
    std::uintptr_t Blocks[kMaxBlocks] = {}; // addresses of the first blocks scanned
};
constinit Hook g_hook;

bool Contains(const std::uint8_t* block, std::size_t size, const std::uint8_t* needle) noexcept {
    if (size < kNeedleSize) return false;
    for (std::size_t i = 0; i + kNeedleSize <= size; ++i)
        if (block[i] == needle[0] && std::memcmp(block + i, needle, kNeedleSize) == 0) return true;
    return false;
}

void Inspect(void* p, std::size_t size) noexcept {
    if (p == nullptr || !g_hook.Armed.load(std::memory_order_acquire)) return;
    // Padding the program never wrote is undefined to memcheck; only this
    // search reads it, and the block is about to be freed.
    VALGRIND_MAKE_MEM_DEFINED(p, size);
    const std::size_t n = g_hook.Scanned.fetch_add(1);
    if (n < kMaxBlocks) g_hook.Blocks[n] = reinterpret_cast<std::uintptr_t>(p);
    const auto* block = static_cast<const std::uint8_t*>(p);
    for (std::size_t i = 0; i < g_hook.NeedleCount; ++i) {
        if (!Contains(block, size, g_hook.Needles[i])) continue;
        g_hook.Found.fetch_add(1);
        if (g_hook.ExitOnFind) std::_Exit(3);
    }
}

void* Allocate(std::size_t size) {
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}

} // namespace

SORVEX_REPLACEMENT void* operator new(std::size_t size) { return Allocate(size); }
SORVEX_REPLACEMENT void* operator new[](std::size_t size) { return Allocate(size); }
SORVEX_REPLACEMENT void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return std::malloc(size == 0 ? 1 : size);
}
SORVEX_REPLACEMENT void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return std::malloc(size == 0 ? 1 : size);
}
SORVEX_REPLACEMENT void operator delete(void* p) noexcept {
    if (p != nullptr) Inspect(p, SORVEX_BLOCK_SIZE(p));
    std::free(p);
}
SORVEX_REPLACEMENT void operator delete[](void* p) noexcept {
    if (p != nullptr) Inspect(p, SORVEX_BLOCK_SIZE(p));
    std::free(p);
}
SORVEX_REPLACEMENT void operator delete(void* p, std::size_t size) noexcept {
    Inspect(p, size);
    std::free(p);
}
SORVEX_REPLACEMENT void operator delete[](void* p, std::size_t size) noexcept {
    Inspect(p, size);
    std::free(p);
}
SORVEX_REPLACEMENT void operator delete(void* p, const std::nothrow_t&) noexcept {
    if (p != nullptr) Inspect(p, SORVEX_BLOCK_SIZE(p));
    std::free(p);
}
SORVEX_REPLACEMENT void operator delete[](void* p, const std::nothrow_t&) noexcept {
    if (p != nullptr) Inspect(p, SORVEX_BLOCK_SIZE(p));
    std::free(p);
}

namespace sorvex_impl {
namespace {

using Key32 = std::array<std::uint8_t, 32>;

// Looks for both halves of each key given in every block freed from now on.
void ArmHook(std::initializer_list<const Key32*> keys, bool exitOnFind) noexcept {
    g_hook.NeedleCount = 0;
    for (const Key32* key : keys)
        for (std::size_t half = 0; half < 2 && g_hook.NeedleCount < kMaxNeedles; ++half)
            std::memcpy(g_hook.Needles[g_hook.NeedleCount++], key->data() + half * kNeedleSize, kNeedleSize);
    g_hook.Found = 0;
    g_hook.Scanned = 0;
    g_hook.ExitOnFind = exitOnFind;
    g_hook.Armed.store(true, std::memory_order_release);
}

// Under Valgrind the replacements above are not called at all.
#define SKIP_UNDER_VALGRIND()                                                             \
    do {                                                                                  \
        if (RUNNING_ON_VALGRIND != 0) GTEST_SKIP() << "Valgrind replaces operator delete"; \
    } while (false)

// The hook armed for the keys given until this object dies.
class ArmedHook {
public:
    explicit ArmedHook(std::initializer_list<const Key32*> keys) { ArmHook(keys, false); }
    ~ArmedHook() { Disarm(); }
    ArmedHook(const ArmedHook&) = delete;
    ArmedHook& operator=(const ArmedHook&) = delete;

    static void Disarm() noexcept { g_hook.Armed.store(false, std::memory_order_release); }
    [[nodiscard]] std::size_t Found() const noexcept { return g_hook.Found.load(); }
    [[nodiscard]] std::size_t Scanned() const noexcept { return g_hook.Scanned.load(); }
    // Whether the block at this address went through the hook (among the
    // first ones); addresses are taken before the blocks are freed.
    [[nodiscard]] bool Saw(std::uintptr_t block) const noexcept {
        for (std::size_t i = 0; i < std::min(Scanned(), kMaxBlocks); ++i)
            if (g_hook.Blocks[i] == block) return true;
        return false;
    }
};

// Hands a block to code the compiler cannot see, so that neither the block
// nor the stores into it before delete are optimised away.
void (*volatile g_escape)(const void*) = [](const void*) {};

Key32 PatternKey(std::uint8_t seed) {
    Key32 key;
    for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(seed + 29 * i);
    return key;
}

TEST(SecretWipeHook, FindsAKeyLeftInAFreedBlock) {
    SKIP_UNDER_VALGRIND();
    // Without this the other tests would pass with a hook that sees nothing.
    struct Holder {
        Key32 Bytes;
    };
    ArmedHook hook({&fixtures::kSessionKey});
    auto* sized = new Holder{fixtures::kSessionKey};
    g_escape(sized);
    delete sized;
    EXPECT_EQ(hook.Found(), 2u) << "both halves in a block freed by sized delete";

    auto* array = new std::uint8_t[40];
    std::memcpy(array + 3, fixtures::kSessionKey.data() + 16, 16);
    g_escape(array);
    delete[] array;
    EXPECT_EQ(hook.Found(), 3u) << "the second half in a block freed by delete[]";
}

// Both roles' fixture key pairs in the one context, the server's under keyId.
void InstallBothKeyPairs(LibraryContext& ctx, std::uint8_t keyId) {
    ASSERT_EQ(InitLib(ctx, 4), Sorvex_Ok);
    ASSERT_EQ(SetOwnKeyPair(fixtures::kClientPublicKeyDer.data(), 91, fixtures::kClientPrivateKeyDer.data(),
                            static_cast<std::uint32_t>(fixtures::kClientPrivateKeyDer.size())),
              Sorvex_Ok);
    ASSERT_EQ(InstallServerKey(keyId, fixtures::kServerPublicKeyDer.data(), 91, fixtures::kServerPrivateKeyDer.data(),
                               static_cast<std::uint32_t>(fixtures::kServerPrivateKeyDer.size())),
              Sorvex_Ok);
}

struct SessionCase {
    const char* Name;
    bool VerifyUseSessionKey;
};

void PrintTo(const SessionCase& c, std::ostream* os) {
    *os << c.Name;
}

class SessionWipe : public ::testing::TestWithParam<SessionCase> {};

TEST_P(SessionWipe, DestroySessionLeavesNoKeyInTheFreedSession) {
    SKIP_UNDER_VALGRIND();
    LibraryContext& ctx = Context();
    InstallBothKeyPairs(ctx, fixtures::kRequestKeyId);

    // The fixture handshake, then a data package each way, so that both
    // Sessions hold the keys, the peer key and a tag key's HMAC state.
    Session* client = CreateSession(ctx);
    Session* server = CreateSession(ctx);
    ASSERT_NE(client, nullptr);
    ASSERT_NE(server, nullptr);
    std::array<std::uint8_t, fixtures::kRequest300.size()> request{};
    std::uint32_t length = 0;
    SetUserType(ctx, kRoleClient);
    ASSERT_EQ(EncodeRequestPackage(ctx, client, fixtures::kRequestKeyId, fixtures::kMasterKey.data(),
                                   fixtures::kSessionKey.data(), fixtures::kRequestPayload300.data(),
                                   static_cast<std::uint16_t>(fixtures::kRequestPayload300.size()), request.data(),
                                   &length),
              Sorvex_Ok);
    SetUserType(ctx, kRoleServer);
    std::array<std::uint8_t, fixtures::kRequestPayload300.size()> payload{};
    ASSERT_EQ(DecodePackage(ctx, server, request.data(), length, payload.data(), &length), Sorvex_Ok);
    if (GetParam().VerifyUseSessionKey) {
        ASSERT_EQ(EnableVerifyUseSessionKey(client), Sorvex_Ok);
        ASSERT_EQ(EnableVerifyUseSessionKey(server), Sorvex_Ok);
    }
    for (auto [from, to] : {std::pair{client, server}, std::pair{server, client}}) {
        const std::uint8_t data[5] = {'h', 'e', 'l', 'l', 'o'};
        std::uint8_t package[5 + 43];
        std::uint8_t out[5];
        ASSERT_EQ(EncodeDataPackage(from, data, 5, package, &length), Sorvex_Ok);
        ASSERT_EQ(DecodePackage(ctx, to, package, length, out, &length), Sorvex_Ok);
    }
    ASSERT_TRUE(EqualConstTime(server->SessionEncKey.data(), fixtures::kSessionKey.data(), 32));
    ASSERT_TRUE(EqualConstTime(server->MasterKey.data(), fixtures::kMasterKey.data(), 32));

    const auto clientBlock = reinterpret_cast<std::uintptr_t>(client);
    const auto serverBlock = reinterpret_cast<std::uintptr_t>(server);
    ArmedHook hook({&fixtures::kMasterKey, &fixtures::kSessionKey});
    EXPECT_EQ(DestroySession(client), Sorvex_Ok);
    EXPECT_EQ(DestroySession(server), Sorvex_Ok);
    ArmedHook::Disarm();
    EXPECT_TRUE(hook.Saw(clientBlock) && hook.Saw(serverBlock)) << "both Session blocks went through the hook";
    EXPECT_EQ(hook.Found(), 0u);
}

INSTANTIATE_TEST_SUITE_P(TagKeys, SessionWipe,
                         ::testing::Values(SessionCase{"MasterKeyTags", false}, SessionCase{"SessionKeyTags", true}),
                         [](const auto& info) { return std::string(info.param.Name); });

// Version 2's ephemeral private keys: e lives in the client's Session from
// its offer until the acceptance is checked, f only inside the update. No
// block freed on the way holds either, neither Session holds either once
// the handshake ends, and a Session destroyed while it waits wipes e.
TEST(EphemeralWipe, NoEphemeralPrivateKeyOutlivesTheHandshake) {
    SKIP_UNDER_VALGRIND();
    LibraryContext& ctx = Context();
    InstallBothKeyPairs(ctx, fixtures::kHardenedKeyId);
    const Key32& e = fixtures::kHardenedV2ClientEphemeralScalar;
    const Key32& f = fixtures::kHardenedV2ServerEphemeralScalar;
    Session* client = CreateSession(ctx);
    Session* server = CreateSession(ctx);
    Session* waiting = CreateSession(ctx);
    ASSERT_NE(client, nullptr);
    ASSERT_NE(server, nullptr);
    ASSERT_NE(waiting, nullptr);
    for (Session* s : {client, server, waiting}) ASSERT_EQ(SetSessionProfile(s, kProfileRequireV2), Sorvex_Ok);

    std::array<std::uint8_t, 256> request{};
    std::array<std::uint8_t, 256> update{};
    std::array<std::uint8_t, 16> payload{};
    std::uint32_t requestLength = 0;
    std::uint32_t updateLength = 0;
    std::uint32_t length = 0;
    {
        ArmedHook hook({&e, &f});
        SetUserType(ctx, kRoleClient);
        for (Session* s : {waiting, client}) {
            QueueEphemeralScalar(e.data());
            ASSERT_EQ(EncodeRequestPackage(ctx, s, fixtures::kHardenedKeyId, fixtures::kMasterKey.data(),
                                           fixtures::kSessionKey.data(), payload.data(), 4, request.data(),
                                           &requestLength),
                      Sorvex_Ok);
        }
        SetUserType(ctx, kRoleServer);
        ASSERT_EQ(DecodePackage(ctx, server, request.data(), requestLength, payload.data(), &length), Sorvex_Ok);
        QueueEphemeralScalar(f.data());
        ASSERT_EQ(UpdateRequestPackage(ctx, server, fixtures::kHardenedKeyId, fixtures::kClientPublicKeyDer.data(),
                                       update.data(), &updateLength),
                  Sorvex_Ok);
        SetUserType(ctx, kRoleClient);
        ASSERT_EQ(DecodePackage(ctx, client, update.data(), updateLength, payload.data(), &length), Sorvex_Ok);
        ArmedHook::Disarm();
        EXPECT_EQ(hook.Found(), 0u) << "a block freed during the handshake held e or f";
    }
    for (const Session* s : {client, server})
        for (const Key32* key : {&e, &f})
            for (std::size_t half = 0; half < 2; ++half)
                EXPECT_FALSE(Contains(reinterpret_cast<const std::uint8_t*>(s), sizeof(Session),
                                      key->data() + half * kNeedleSize));

    // The Session that still waits holds e (so the scans above could see it).
    EXPECT_TRUE(Contains(reinterpret_cast<const std::uint8_t*>(waiting), sizeof(Session), e.data()));
    const auto waitingBlock = reinterpret_cast<std::uintptr_t>(waiting);
    ArmedHook hook({&e});
    EXPECT_EQ(DestroySession(waiting), Sorvex_Ok);
    ArmedHook::Disarm();
    EXPECT_TRUE(hook.Saw(waitingBlock));
    EXPECT_EQ(hook.Found(), 0u);
    EXPECT_EQ(DestroySession(client), Sorvex_Ok);
    EXPECT_EQ(DestroySession(server), Sorvex_Ok);
}

TEST(RecordWipe, RecordsWipeTheirKeysWhenTheyDie) {
    SKIP_UNDER_VALGRIND();
    ArmedHook hook({&fixtures::kMasterKey, &fixtures::kServerPrivateScalar});
    auto* master = new MasterKeyRecord;
    master->PeerPublicKey = fixtures::kClientPublicKeyDer;
    master->MasterKey = fixtures::kMasterKey;
    g_escape(master);
    const auto masterBlock = reinterpret_cast<std::uintptr_t>(master);
    delete master;

    auto* server = new ServerKeyRecord;
    ASSERT_EQ(ParseInstalledKey(fixtures::kServerPrivateKeyDer.data(),
                                static_cast<std::uint32_t>(fixtures::kServerPrivateKeyDer.size()),
                                server->PrivateKey),
              Sorvex_Ok);
    g_escape(server);
    const auto serverBlock = reinterpret_cast<std::uintptr_t>(server);
    delete server;

    ArmedHook::Disarm();
    EXPECT_TRUE(hook.Saw(masterBlock) && hook.Saw(serverBlock));
    EXPECT_EQ(hook.Found(), 0u);
}

TEST(RecordWipe, CacheAndKeyTableLeaveNoKeyInStorageTheyRelease) {
    SKIP_UNDER_VALGRIND();
    LibraryContext& ctx = Context();
    ASSERT_EQ(InitLib(ctx, 3), Sorvex_Ok);
    const Key32 keys[] = {PatternKey(1), PatternKey(2), PatternKey(3), PatternKey(4), PatternKey(5), PatternKey(6)};
    ArmedHook hook({&keys[0], &keys[1], &keys[2], &keys[3], &keys[4], &keys[5], &fixtures::kServerPrivateScalar,
                    &fixtures::kClientPrivateScalar});

    // Growing the cache moves its records to new storage and frees the old;
    // going over capacity drops the oldest record.
    for (std::uint8_t i = 0; i < 6; ++i) {
        PublicKey peer{};
        peer[0] = i;
        ASSERT_EQ(SaveServerMasterKey(ctx, i, peer.data(), keys[i].data()), Sorvex_Ok);
        ASSERT_EQ(SaveClientMasterKey(ctx, peer.data(), keys[i].data()), Sorvex_Ok);
    }
    // Replacing a server key pair, then emptying everything as FiniLib does.
    for (const auto& priv : {fixtures::kServerPrivateKeyDer, fixtures::kClientPrivateKeyDer})
        ASSERT_EQ(InstallServerKey(9, fixtures::kServerPublicKeyDer.data(), 91, priv.data(),
                                   static_cast<std::uint32_t>(priv.size())),
                  Sorvex_Ok);
    ASSERT_EQ(InstallServerKey(10, fixtures::kServerPublicKeyDer.data(), 91,
                               fixtures::kServerPrivateKeyDer.data(),
                               static_cast<std::uint32_t>(fixtures::kServerPrivateKeyDer.size())),
              Sorvex_Ok);
    ASSERT_EQ(FiniLib(ctx), Sorvex_Ok);
    ArmedHook::Disarm();
    EXPECT_GE(hook.Scanned(), 4u) << "cache storage and table nodes went through the hook";
    EXPECT_EQ(hook.Found(), 0u);
}

#if GTEST_HAS_DEATH_TEST
// The tear-down runs when the process ends, so it is checked in a child:
// the child fills the KeyStore and exits; the hook ends it with 3 as
// soon as a freed block holds a key.
TEST(TearDownWipeDeathTest, ProcessEndFreesNoKey) {
    SKIP_UNDER_VALGRIND();
    EXPECT_EXIT(
        {
            LibraryContext& ctx = Context();
            if (InitLib(ctx, 4) != Sorvex_Ok) std::_Exit(1);
            (void)SetOwnKeyPair(fixtures::kClientPublicKeyDer.data(), 91, fixtures::kClientPrivateKeyDer.data(),
                                static_cast<std::uint32_t>(fixtures::kClientPrivateKeyDer.size()));
            for (std::uint32_t id : {1u, 2u, 300u})
                (void)InstallServerKey(id, fixtures::kServerPublicKeyDer.data(), 91,
                                       fixtures::kServerPrivateKeyDer.data(),
                                       static_cast<std::uint32_t>(fixtures::kServerPrivateKeyDer.size()));
            for (std::uint8_t i = 0; i < 3; ++i) {
                PublicKey peer{};
                peer[0] = i;
                (void)SaveServerMasterKey(ctx, i, peer.data(), fixtures::kMasterKey.data());
            }
            // Armed past the destruction of every static object.
            ArmHook({&fixtures::kMasterKey, &fixtures::kServerPrivateScalar}, true);
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

// The own key pair lives inside the KeyStore itself: its bytes must be
// clear once the tear-down has run.
TEST(TearDownWipeDeathTest, TearDownClearsTheOwnKeyPair) {
    SKIP_UNDER_VALGRIND();
    EXPECT_EXIT(
        {
            (void)SetOwnKeyPair(fixtures::kClientPublicKeyDer.data(), 91, fixtures::kClientPrivateKeyDer.data(),
                                static_cast<std::uint32_t>(fixtures::kClientPrivateKeyDer.size()));
            (void)InstallServerKey(1, fixtures::kServerPublicKeyDer.data(), 91,
                                   fixtures::kServerPrivateKeyDer.data(),
                                   static_cast<std::uint32_t>(fixtures::kServerPrivateKeyDer.size()));
            (void)SaveClientMasterKey(Context(), fixtures::kServerPublicKeyDer.data(), fixtures::kMasterKey.data());
            ArmedHook hook({&fixtures::kClientPrivateScalar, &fixtures::kServerPrivateScalar, &fixtures::kMasterKey});
            ReleaseKeysAndGenerator();
            ArmedHook::Disarm();
            bool clear = hook.Found() == 0 && hook.Scanned() >= 2;
            for (std::size_t i = 0; i < g_hook.NeedleCount; ++i)
                clear = clear && !Contains(reinterpret_cast<const std::uint8_t*>(&Keys()), sizeof(KeyStore), g_hook.Needles[i]);
            std::_Exit(clear ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}
#endif

} // namespace
} // namespace sorvex_impl
