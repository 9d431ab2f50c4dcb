// SPDX-License-Identifier: Apache-2.0
// Rekeying in place (version 2): the client offers on its running Session,
// the server answers on the same Session, both keep sealing all along and
// never in base, each keeps the previous receive key with its own replay
// window until a package of the new phase opens, and recorded or forged
// requests into the live Session stay refused.
#include "package/crc_forgery.h"
#include "package/hardened_frame.h"
#include "package/hardened_v2_support.h"

#include <gtest/gtest.h>

namespace sorvex_impl::test {
namespace {

constexpr std::size_t kSealedOverhead = 60;

std::uint8_t KindOf(const ByteVector& sealed) { return sealed[3]; }

class Rekeying : public ::testing::Test {
protected:
    void SetUp() override {
        StartBothRoles();
        pair_ = Establish(kProfileRequireV2, kProfileRequireV2);
        ASSERT_EQ(RunningVersion(*pair_.Client), 2u);
    }

    // The client's new offer, the server's reception of it and its update.
    ByteVector Rekey(const ByteVector& payload) {
        const ByteVector offer = BuildRequest(*pair_.Client, payload);
        const Received atServer = ServerReceives(*pair_.Server, offer);
        EXPECT_EQ(atServer.Code, Sorvex_Ok);
        EXPECT_EQ(atServer.Body(), payload);
        const Received update = BuildAnswer(*pair_.Server);
        EXPECT_EQ(update.Code, Sorvex_Ok);
        offer_ = offer;
        return update.Out;
    }

    Pair pair_;
    ByteVector offer_;
};

TEST_F(Rekeying, BothSidesChangeKeysOnTheirSessionsAndNothingIsLost) {
    const Key oldSend = pair_.Client->Hardened.SendKey.Bytes;
    const ByteVector before = SealWithProfile(*pair_.Client, Pattern(10, 1));
    EXPECT_EQ(KindOf(before), kKindSealedPhase0);

    // The offer is out: the client still seals, with its running keys.
    const ByteVector offer = BuildRequest(*pair_.Client, Pattern(7));
    EXPECT_EQ(RunningVersion(*pair_.Client), 2u);
    const ByteVector during = SealWithProfile(*pair_.Client, Pattern(10, 2));
    const ByteVector late = SealWithProfile(*pair_.Client, Pattern(10, 3)); // delivered last
    ASSERT_EQ(during.size(), 10 + kSealedOverhead) << "sealed, never base";
    EXPECT_EQ(KindOf(during), kKindSealedPhase0);

    // The server takes the offer on its live Session and still opens and
    // seals with the running keys until its update.
    ASSERT_EQ(ServerReceives(*pair_.Server, offer).Body(), Pattern(7));
    EXPECT_EQ(ServerReceives(*pair_.Server, during).Body(), Pattern(10, 2));
    const ByteVector downOld = SealWithProfile(*pair_.Server, Pattern(11, 1));
    EXPECT_EQ(KindOf(downOld), kKindSealedPhase0);
    const Received update = BuildAnswer(*pair_.Server);
    ASSERT_EQ(update.Code, Sorvex_Ok);

    // The server now sends in phase 1 and still opens phase 0.
    const ByteVector downNew = SealWithProfile(*pair_.Server, Pattern(11, 2));
    EXPECT_EQ(KindOf(downNew), kKindSealedPhase1);
    EXPECT_EQ(ServerReceives(*pair_.Server, before).Body(), Pattern(10, 1));
    EXPECT_EQ(ServerReceives(*pair_.Server, before).Code, Sorvex_ErrReplayedPackage) << "the old window is kept";

    // The client: old phase packages still open before the acceptance; the
    // acceptance switches it, and the server's old package still opens.
    EXPECT_EQ(ClientReceives(*pair_.Client, update.Out).Code, Sorvex_Ok);
    EXPECT_NE(pair_.Client->Hardened.SendKey.Bytes, oldSend);
    EXPECT_EQ(ClientReceives(*pair_.Client, downOld).Body(), Pattern(11, 1));
    EXPECT_TRUE(pair_.Client->Hardened.PreviousKept) << "until a package of the new phase opened";
    EXPECT_EQ(ClientReceives(*pair_.Client, downNew).Body(), Pattern(11, 2));
    EXPECT_FALSE(pair_.Client->Hardened.PreviousKept);

    // The same on the server: the first package of the new phase drops the
    // old key, and a late old-phase package no longer opens.
    const ByteVector upNew = SealWithProfile(*pair_.Client, Pattern(12));
    EXPECT_EQ(KindOf(upNew), kKindSealedPhase1);
    EXPECT_EQ(ServerReceives(*pair_.Server, upNew).Body(), Pattern(12));
    EXPECT_FALSE(pair_.Server->Hardened.PreviousKept);
    EXPECT_EQ(ServerReceives(*pair_.Server, late).Code, Sorvex_ErrTagMismatch);
    EXPECT_EQ(RunningVersion(*pair_.Server), 2u);
}

TEST_F(Rekeying, TheSecondRekeyingReturnsToPhase0) {
    const ByteVector first = Rekey(Pattern(3));
    ASSERT_EQ(ClientReceives(*pair_.Client, first).Code, Sorvex_Ok);
    EXPECT_EQ(KindOf(SealWithProfile(*pair_.Client, Pattern(5))), kKindSealedPhase1);
    const ByteVector second = Rekey(Pattern(4));
    ASSERT_EQ(ClientReceives(*pair_.Client, second).Code, Sorvex_Ok);
    const ByteVector up = SealWithProfile(*pair_.Client, Pattern(6));
    EXPECT_EQ(KindOf(up), kKindSealedPhase0);
    EXPECT_EQ(ServerReceives(*pair_.Server, up).Body(), Pattern(6));
}

// Recorded offers (the first, the rekeying one), a forged one, and a fresh
// offer of another client key are refused by the live Session, which keeps
// working; a rekeying server refuses every further request.
TEST_F(Rekeying, RecordedAndForgedRequestsIntoTheLiveSessionAreRefused) {
    const ByteVector update = Rekey(Pattern(3));
    ASSERT_EQ(ClientReceives(*pair_.Client, update).Code, Sorvex_Ok);
    for (const ByteVector* recorded : {&pair_.Request, &offer_}) {
        const Received r = ServerReceives(*pair_.Server, *recorded);
        EXPECT_EQ(r.Code, Sorvex_ErrReplayedPackage);
        EXPECT_TRUE(r.Untouched());
    }
    // A changed byte of T, the CRC steered back: the offer MAC refuses it.
    ByteVector forged = BuildRequest(*pair_.Client, Pattern(3));
    const std::size_t fixed = kRequestFixedSize + kHandshakeExtensionSize;
    const std::uint32_t crc = Crc(forged, 0, fixed);
    forged[12] ^= 0x01;
    ForceCrc(forged, 13, fixed, crc);
    const Received r = ServerReceives(*pair_.Server, forged);
    EXPECT_EQ(r.Code, Sorvex_ErrTagMismatch);
    EXPECT_TRUE(r.Untouched());
    EXPECT_FALSE(pair_.Server->Hardened.Rekeying);
    // The client's pending offer (forged above, never delivered) does not
    // stop either side from working with the running keys.
    EXPECT_EQ(ServerReceives(*pair_.Server, SealWithProfile(*pair_.Client, Pattern(8))).Body(), Pattern(8));
    EXPECT_EQ(ClientReceives(*pair_.Client, SealWithProfile(*pair_.Server, Pattern(9))).Body(), Pattern(9));

    // A rekeying server takes nothing else until its update.
    ASSERT_EQ(ServerReceives(*pair_.Server, BuildRequest(*pair_.Client, Pattern(2))).Code, Sorvex_Ok);
    const Received again = ServerReceives(*pair_.Server, BuildRequest(*pair_.Client, Pattern(2)));
    EXPECT_EQ(again.Code, Sorvex_ErrReplayedPackage);
    EXPECT_TRUE(again.Untouched());
}

// A version 1 Session cannot rekey: its server refuses the new offer (29).
TEST(RekeyingVersion1, IsRefusedWith29) {
    StartBothRoles();
    Pair p{SessionWithProfile(kProfileRequire), SessionWithProfile(kProfileRequire), {}, {}};
    LimitHardenedVersion(p.Server->Hardened, kHardenedV1);
    ASSERT_EQ(ServerReceives(*p.Server, BuildRequest(*p.Client, Pattern(4))).Code, Sorvex_Ok);
    ASSERT_EQ(ClientReceives(*p.Client, BuildAnswer(*p.Server).Out).Code, Sorvex_Ok);
    ASSERT_EQ(RunningVersion(*p.Server), 1u);
    const Received r = ServerReceives(*p.Server, BuildRequest(*p.Client, Pattern(4)));
    EXPECT_EQ(r.Code, Sorvex_ErrReplayedPackage);
    EXPECT_TRUE(r.Untouched());
}

} // namespace
} // namespace sorvex_impl::test
