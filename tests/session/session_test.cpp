// SPDX-License-Identifier: Apache-2.0
// The Session object and its accessors through the exports.
#include "support/api_helpers.h"

#include <gtest/gtest.h>

namespace sorvex_impl::test {
namespace {

// These tests check what the exported Session functions return and, just as much, what they leave
// untouched. Output buffers are filled with recognisable bytes before a call, so an unchanged
// buffer shows that nothing was written. On a new Session the pair getter succeeds yet writes
// nothing, while the peer key accessor reports the full size and writes zeros. Later tests store a
// pair and read it back, refuse null arguments, follow the sequence number and create many
// Sessions.
TEST(Session, NewSessionHoldsNoKeyPair) {
    auto session = NewSession();
    std::uint8_t keyId = 0x42;
    PublicKeyBytes peer{};
    peer.fill(0x11);
    KeyBytes master{};
    master.fill(0x22);
    EXPECT_EQ(Sorvex_GetKeyPairFromSession(session.get(), &keyId, peer.data(), master.data()), Sorvex_Ok);
    EXPECT_EQ(keyId, 0x42);
    EXPECT_EQ(peer[0], 0x11);
    EXPECT_EQ(master[31], 0x22);

    std::uint32_t length = 0;
    EXPECT_EQ(Sorvex_GetPeerPublickey(session.get(), peer.data(), &length), Sorvex_Ok);
    EXPECT_EQ(length, SORVEX_PUBLIC_KEY_SIZE);
    EXPECT_EQ(peer, PublicKeyBytes{});
}

// The two patterns start from different seeds, so swapped peer and master buffers would show up.
// The peer key is then read through its own accessor too, which must agree with the pair getter.
TEST(Session, KeyPairRoundTrip) {
    auto session = NewSession();
    const auto peer = Pattern(SORVEX_PUBLIC_KEY_SIZE, 1);
    const auto master = Pattern(SORVEX_KEY_SIZE, 2);
    ASSERT_EQ(Sorvex_SetKeyPairForSession(session.get(), 7, peer.data(), master.data()), Sorvex_Ok);

    std::uint8_t keyId = 0;
    ByteVector gotPeer(SORVEX_PUBLIC_KEY_SIZE), gotMaster(SORVEX_KEY_SIZE);
    ASSERT_EQ(Sorvex_GetKeyPairFromSession(session.get(), &keyId, gotPeer.data(), gotMaster.data()), Sorvex_Ok);
    EXPECT_EQ(keyId, 7);
    EXPECT_EQ(gotPeer, peer);
    EXPECT_EQ(gotMaster, master);

    ByteVector fromPeerAccessor(SORVEX_PUBLIC_KEY_SIZE);
    std::uint32_t length = 0;
    ASSERT_EQ(Sorvex_GetPeerPublickey(session.get(), fromPeerAccessor.data(), &length), Sorvex_Ok);
    EXPECT_EQ(fromPeerAccessor, peer);
}

TEST(Session, NullArgumentsAreRefusedWithTheirCodes) {
    auto session = NewSession();
    Sorvex_Session s = session.get();
    std::uint8_t buf[SORVEX_PUBLIC_KEY_SIZE] = {};
    std::uint8_t keyId = 0;
    // A value that no call here should produce: the refused calls that receive its address must
    // leave it alone, which is checked after the loop.
    std::uint32_t length = 1234;
    struct Case {
        const char* what;
        std::uint32_t got;
        std::uint32_t want;
    };
    // The calls run while this array is initialised, in the order written. The pair functions and
    // destroy report a null session with Sorvex_ErrNullSession; the other functions answer it with
    // Sorvex_ErrInvalidParam, as for any null pointer here.
    const Case cases[] = {
        {"destroy null", Sorvex_DestroySession(nullptr), Sorvex_ErrNullSession},
        {"get pair null session", Sorvex_GetKeyPairFromSession(nullptr, &keyId, buf, buf), Sorvex_ErrNullSession},
        {"set pair null session", Sorvex_SetKeyPairForSession(nullptr, 1, buf, buf), Sorvex_ErrNullSession},
        {"get pair null key id", Sorvex_GetKeyPairFromSession(s, nullptr, buf, buf), Sorvex_ErrInvalidParam},
        {"get pair null peer", Sorvex_GetKeyPairFromSession(s, &keyId, nullptr, buf), Sorvex_ErrInvalidParam},
        {"get pair null master", Sorvex_GetKeyPairFromSession(s, &keyId, buf, nullptr), Sorvex_ErrInvalidParam},
        {"set pair null peer", Sorvex_SetKeyPairForSession(s, 1, nullptr, buf), Sorvex_ErrInvalidParam},
        {"set pair null master", Sorvex_SetKeyPairForSession(s, 1, buf, nullptr), Sorvex_ErrInvalidParam},
        {"peer key null session", Sorvex_GetPeerPublickey(nullptr, buf, &length), Sorvex_ErrInvalidParam},
        {"peer key null out", Sorvex_GetPeerPublickey(s, nullptr, &length), Sorvex_ErrInvalidParam},
        {"peer key null length", Sorvex_GetPeerPublickey(s, buf, nullptr), Sorvex_ErrInvalidParam},
        {"session key null session", Sorvex_SetSessionEncKey(nullptr, buf), Sorvex_ErrInvalidParam},
        {"session key null key", Sorvex_SetSessionEncKey(s, nullptr), Sorvex_ErrInvalidParam},
        {"verify null session", Sorvex_EnableVerifyUseSessionKey(nullptr), Sorvex_ErrInvalidParam},
    };
    for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
    EXPECT_EQ(length, 1234u);

    // A refused key pair leaves the Session without one.
    buf[0] = 0x77;
    // One buffer can serve as both outputs because nothing is to be written. Had a refused set
    // stored its all-zero pair, buf[0] would come back as 0 instead of 0x77.
    ASSERT_EQ(Sorvex_GetKeyPairFromSession(s, &keyId, buf, buf), Sorvex_Ok);
    EXPECT_EQ(buf[0], 0x77);
}

TEST(Session, SequenceStartsAtTwoAndSessionsAreIndependent) {
    auto a = NewSession();
    auto b = NewSession();
    const KeyBytes key = FilledKey(0x21);
    ASSERT_EQ(Sorvex_SetSessionEncKey(a.get(), key.data()), Sorvex_Ok);
    ASSERT_EQ(Sorvex_SetSessionEncKey(b.get(), key.data()), Sorvex_Ok);
    std::uint8_t data[3] = {1, 2, 3};
    std::uint8_t package[3 + SORVEX_DATA_OVERHEAD];
    std::uint32_t length = 0;
    auto sequenceOf = [&](Sorvex_Session s) {
        EXPECT_EQ(Sorvex_EncECDHDataPackage(s, data, 3, package, &length), Sorvex_Ok);
        // The sequence number sits in bytes 7 to 10, most significant first: 00 00 00 02 gives 2.
        return (std::uint32_t{package[7]} << 24) | (std::uint32_t{package[8]} << 16) |
               (std::uint32_t{package[9]} << 8) | package[10];
    };
    EXPECT_EQ(sequenceOf(a.get()), 2u);
    EXPECT_EQ(sequenceOf(a.get()), 3u);
    // Session b still starts at 2 after a has used 2 and 3, so the counter belongs to the Session.
    EXPECT_EQ(sequenceOf(b.get()), 2u);
    // A refused call takes no sequence number.
    EXPECT_EQ(Sorvex_EncECDHDataPackage(a.get(), data, 0, package, &length), Sorvex_ErrInvalidParam);
    EXPECT_EQ(sequenceOf(a.get()), 4u);
}

TEST(Session, ManySessionsCanBeCreatedAndDestroyed) {
    Sorvex_SetPacketWindowSize(40000); // 80000 bits asked, 65536 used
    std::vector<SessionPtr> sessions;
    for (int i = 0; i < 200; ++i) sessions.push_back(NewSession());
    // release() gives up ownership first; otherwise the deleter would destroy the same Session
    // again when the vector goes away.
    for (auto& s : sessions) EXPECT_EQ(Sorvex_DestroySession(s.release()), Sorvex_Ok);
}

} // namespace
} // namespace sorvex_impl::test
