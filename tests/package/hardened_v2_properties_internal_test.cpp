// SPDX-License-Identifier: Apache-2.0
// What version 2 of the hardened profile claims (docs/hardened-profile.md,
// "Properties"), each tried as an attack: forward secrecy, the first
// message that cannot be replayed and what a restart forgets, key-
// compromise impersonation of the client, key confirmation, and downgrade.
#include "package/crc_forgery.h"
#include "package/hardened_frame.h"
#include "package/hardened_v2_support.h"
#include "package/request_package.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

namespace sorvex_impl::test {
namespace {

namespace fx = fixtures;

constexpr std::uint64_t kSecondNs = 1'000'000'000ull;

Key Agreed(const std::array<std::uint8_t, 32>& scalar, const std::uint8_t* peerX) {
    crypto::Scalar own;
    std::memcpy(own.data(), scalar.data(), scalar.size());
    Key out{};
    EXPECT_EQ(AgreeWithX(own, peerX, out.data()), Sorvex_Ok);
    return out;
}

bool AllZero(const std::uint8_t* p, std::size_t n) {
    return std::all_of(p, p + n, [](std::uint8_t b) { return b == 0; });
}

// The session key a request carries, read with the master key.
Key CarriedKey(const ByteVector& request) {
    const std::size_t at = 3 + request[2] + 8; // after E, the extension and the fixed fields up to the key
    SecretKey key;
    EXPECT_EQ(DecryptCarriedSessionKey(fx::kMasterKey.data(), Bytes(request.data() + at, kKeySize), key), Sorvex_Ok);
    return key.Bytes;
}

// A Session that runs version 2 with keys an attacker derived: sending
// with send, opening with receive; its base tag key the master key.
SessionHandle SessionWithKeys(const Key& send, const Key& receive) {
    SessionHandle s = MakeSession();
    EXPECT_EQ(SetKeyPair(s.get(), kHardenedKeyId, fx::kClientPublicKeyDer.data(), fx::kMasterKey.data()), Sorvex_Ok);
    EXPECT_EQ(SetSessionEncKey(s.get(), fx::kSessionKey.data()), Sorvex_Ok);
    HardenedKeys keys;
    std::memcpy(keys.Send.data(), send.data(), kKeySize);
    std::memcpy(keys.Receive.data(), receive.data(), kKeySize);
    EXPECT_EQ(KeyHardenedAead(keys), Sorvex_Ok);
    InstallHardened(*s, keys, kHardenedV2);
    return s;
}

// Both data keys (client to server, server to client) from the key
// schedule with a guessed ee and se.
std::pair<Key, Key> Scheduled(const Key& ee, const Key& se, const ByteVector& request) {
    Key hash{};
    EXPECT_EQ(crypto::Sha256Of({Bytes(request)}, hash.data()), Sorvex_Ok);
    V2Keys keys;
    EXPECT_EQ(DeriveV2Keys(fx::kMasterKey.data(), ee.data(), se.data(), hash.data(), keys), Sorvex_Ok);
    return {keys.ClientToServer.Bytes, keys.ServerToClient.Bytes};
}

class HardenedV2Properties : public ::testing::Test {
protected:
    void SetUp() override { StartBothRoles(); }
};

// ---- Forward secrecy ---------------------------------------------------------

TEST_F(HardenedV2Properties, EachHandshakeOfTheSameStaticKeysHasDataKeysOfItsOwn) {
    const Pair a = Establish();
    const Pair b = Establish();
    EXPECT_EQ(RunningVersion(*a.Client), 2u);
    EXPECT_EQ(RunningVersion(*b.Server), 2u);
    EXPECT_NE(a.Client->Hardened.SendKey.Bytes, b.Client->Hardened.SendKey.Bytes);
    EXPECT_NE(a.Client->Hardened.ReceiveKey.Bytes, b.Client->Hardened.ReceiveKey.Bytes);
    // The ephemeral private key is gone once the handshake ends; the server
    // never kept f, and the lifted public E is dropped as well.
    for (const Pair* p : {&a, &b}) {
        EXPECT_TRUE(AllZero(p->Client->Hardened.Ephemeral.data(), crypto::kScalarSize));
        EXPECT_TRUE(AllZero(p->Server->Hardened.PeerEphemeral.data(), crypto::kPointSize));
    }
}

// Everything the static keys give (c, s, M, the carried x(E), x(F) from the
// acceptance, every agreement of a static key) does not open a recorded
// package; the Session's own key does (the harness is sound).
TEST_F(HardenedV2Properties, ARecordingDoesNotOpenWithTheStaticKeysAndTheMasterKey) {
    const Pair p = Establish();
    const ByteVector recorded = SealWithProfile(*p.Client, Pattern(40));
    const Key xE = CarriedKey(p.Request);
    const std::uint8_t* xF = p.Update.data() + kAcceptanceV2XOffset;
    const Key se = Agreed(fx::kClientPrivateScalar, xF); // c is known: se is
    const Key guesses[] = {Agreed(fx::kServerPrivateScalar, xE.data()), Agreed(fx::kServerPrivateScalar, xF),
                           Agreed(fx::kClientPrivateScalar, xE.data()), se, fx::kMasterKey, xE};
    for (const Key& ee : guesses) {
        const auto [toServer, toClient] = Scheduled(ee, se, p.Request);
        SessionHandle attacker = SessionWithKeys(toClient, toServer);
        EXPECT_EQ(ServerReceives(*attacker, recorded).Code, Sorvex_ErrTagMismatch);
    }
    SessionHandle holder = SessionWithKeys(p.Server->Hardened.SendKey.Bytes, p.Server->Hardened.ReceiveKey.Bytes);
    EXPECT_EQ(ServerReceives(*holder, recorded).Body(), Pattern(40));
}

// ---- The first message -------------------------------------------------------

// Row 2's attack: the recorded offer delivers nothing again, on a fresh
// server Session of any profile or on the live one, which keeps working.
TEST_F(HardenedV2Properties, ARecordedOfferIsRefusedOnEverySession) {
    const Pair p = Establish();
    for (const std::uint32_t profile : {kProfileOffer, kProfileRequire, kProfileRequireV2}) {
        SessionHandle fresh = SessionWithProfile(profile);
        const Received r = ServerReceives(*fresh, p.Request);
        EXPECT_EQ(r.Code, Sorvex_ErrReplayedPackage) << profile;
        EXPECT_TRUE(r.Untouched()) << profile;
        EXPECT_EQ(fresh->Hardened.Stage, HardenedStage::None) << profile;
    }
    const Received live = ServerReceives(*p.Server, p.Request);
    EXPECT_EQ(live.Code, Sorvex_ErrReplayedPackage);
    EXPECT_TRUE(live.Untouched());
    EXPECT_EQ(ServerReceives(*p.Server, SealWithProfile(*p.Client, Pattern(9))).Body(), Pattern(9));
}

// A version 1 offer cannot be told from its recording: require version 2
// refuses it (31), require takes it.
TEST_F(HardenedV2Properties, RequireVersion2RefusesAVersion1Offer) {
    SessionHandle old = SessionWithProfile(kProfileRequire);
    LimitHardenedVersion(old->Hardened, kHardenedV1);
    const ByteVector offer = BuildRequest(*old, Pattern(12));
    SessionHandle strict = SessionWithProfile(kProfileRequireV2);
    const Received refused = ServerReceives(*strict, offer);
    EXPECT_EQ(refused.Code, Sorvex_ErrProfileRequired);
    EXPECT_TRUE(refused.Untouched());
    EXPECT_EQ(strict->Hardened.Stage, HardenedStage::None);
    SessionHandle lenient = SessionWithProfile(kProfileRequire);
    EXPECT_EQ(ServerReceives(*lenient, offer).Body(), Pattern(12));
}

// ---- Key-compromise impersonation --------------------------------------------

// A thief of the server's private key (so of M) offers as the client: the
// first message is open to that, as documented, but no data key follows
// from what he holds (e, s, M, F): the update needs c or f, his library
// refuses the acceptance, and no package sealed under any key he can
// derive opens at the server.
TEST_F(HardenedV2Properties, AThiefOfTheServerKeyCannotPoseAsTheClientOnceTheHandshakeIsDone) {
    // His own key pair: the client's public key, another private key.
    ASSERT_EQ(SetOwnKeyPair(fx::kClientPublicKeyDer.data(), kPublicKeySize, fx::kServerPrivateKeyDer.data(),
                            static_cast<std::uint32_t>(fx::kServerPrivateKeyDer.size())),
              Sorvex_Ok);
    SessionHandle thief = SessionWithProfile(kProfileRequireV2);
    QueueEphemeralScalar(fx::kHardenedV2ClientEphemeralScalar.data());
    const ByteVector offer = BuildRequest(*thief, Pattern(16));
    SessionHandle server = SessionWithProfile(kProfileRequireV2);
    ASSERT_EQ(ServerReceives(*server, offer).Code, Sorvex_Ok);
    const Received update = BuildAnswer(*server);
    ASSERT_EQ(update.Code, Sorvex_Ok);
    EXPECT_EQ(ClientReceives(*thief, update.Out).Code, Sorvex_ErrTagMismatch);

    const std::uint8_t* xF = update.Out.data() + kAcceptanceV2XOffset;
    const Key ee = Agreed(fx::kHardenedV2ClientEphemeralScalar, xF); // he chose e
    const Key guesses[] = {Agreed(fx::kServerPrivateScalar, xF),
                           Agreed(fx::kHardenedV2ClientEphemeralScalar, fx::kClientPublicKeyDer.data() + 27),
                           fx::kMasterKey, ee};
    for (const Key& se : guesses) {
        const auto [toServer, toClient] = Scheduled(ee, se, offer);
        SessionHandle forger = SessionWithKeys(toServer, toClient);
        const Received r = ServerReceives(*server, SealWithProfile(*forger, Pattern(20)));
        EXPECT_EQ(r.Code, Sorvex_ErrTagMismatch);
        EXPECT_TRUE(r.Untouched());
    }
}

// ---- Key confirmation ----------------------------------------------------------

// Without M, x(F) or the MAC can only be changed with the CRC steered
// back, so the base tag holds: the acceptance MAC (or the lift) refuses it,
// the client stays offered and the genuine update then completes.
TEST_F(HardenedV2Properties, TheClientConfirmsTheServerByTheAcceptanceAlone) {
    SessionHandle client = SessionWithProfile(kProfileRequireV2);
    SessionHandle server = SessionWithProfile(kProfileRequireV2);
    ASSERT_EQ(ServerReceives(*server, BuildRequest(*client, Pattern(3))).Code, Sorvex_Ok);
    const Received update = BuildAnswer(*server);
    ASSERT_EQ(update.Code, Sorvex_Ok);
    const std::size_t fixed = kRequestFixedSize + 50;
    const std::uint32_t crc = Crc(update.Out, 0, fixed);
    for (const std::size_t at : {kAcceptanceV2XOffset, kAcceptanceV2XOffset + 31, kAcceptanceV2MacOffset + 15}) {
        ByteVector forged = update.Out;
        forged[at] ^= 0x01;
        // Four bytes of the other field make up for it.
        ForceCrc(forged, at < kAcceptanceV2MacOffset ? kAcceptanceV2MacOffset : kAcceptanceV2XOffset, fixed, crc);
        const Received r = ClientReceives(*client, forged);
        EXPECT_TRUE(r.Code == Sorvex_ErrTagMismatch || r.Code == Sorvex_ErrKeyParse) << at << ": " << r.Code;
        EXPECT_TRUE(r.Untouched()) << at;
        EXPECT_EQ(client->Hardened.Stage, HardenedStage::Offered) << at;
    }
    ASSERT_EQ(ClientReceives(*client, update.Out).Code, Sorvex_Ok);
    EXPECT_EQ(RunningVersion(*client), 2u);
}

// ---- Downgrade -----------------------------------------------------------------

// To base: the offer cut out is answered with S* (31 at the client); to
// version 1: the mark is under the offer MAC, so without M a changed mark
// is a forged offer (9).
TEST_F(HardenedV2Properties, NoDowngradeWithoutTheMasterKey) {
    SessionHandle client = SessionWithProfile(kProfileOffer);
    const ByteVector offer = BuildRequest(*client, Pattern(6));
    SessionHandle offering = SessionWithProfile(kProfileOffer);
    ASSERT_EQ(ServerReceives(*offering, StripRequestExtension(offer)).Code, Sorvex_Ok);
    const Received sentinel = BuildAnswer(*offering);
    ASSERT_EQ(sentinel.Code, Sorvex_Ok);
    const Received cut = ClientReceives(*client, sentinel.Out);
    EXPECT_EQ(cut.Code, Sorvex_ErrProfileRequired);
    EXPECT_TRUE(cut.Untouched());

    ByteVector unmarked = offer;
    const std::size_t fixed = kRequestFixedSize + 50;
    const std::uint32_t crc = Crc(offer, 0, fixed);
    unmarked[5 + kOfferTimestampSize] ^= 0x80; // the mark's first byte
    ForceCrc(unmarked, 5, fixed, crc);         // T's first four bytes make up for it
    SessionHandle server = SessionWithProfile(kProfileOffer);
    const Received forged = ServerReceives(*server, unmarked);
    EXPECT_EQ(forged.Code, Sorvex_ErrTagMismatch);
    EXPECT_TRUE(forged.Untouched());
}

// ---- What a restart forgets ------------------------------------------------------

// A new library context's floor is its clock minus 120 s: an offer made
// before that is refused; one made within it is taken once.
TEST(HardenedV2Restart, ANewContextTakesOnlyOffersWithinItsMargin) {
    const std::uint64_t start = kFixtureTimestampNs + 3600 * kSecondNs;
    SetFixedClockNs(start);
    StartBothRoles();
    SessionHandle early = SessionWithProfile(kProfileRequireV2);
    SessionHandle recent = SessionWithProfile(kProfileRequireV2);
    SetFixedClockNs(start - 121 * kSecondNs);
    const ByteVector before = BuildRequest(*early, Pattern(5));
    SetFixedClockNs(start - 119 * kSecondNs);
    const ByteVector within = BuildRequest(*recent, Pattern(5));
    SetFixedClockNs(start);

    SessionHandle a = SessionWithProfile(kProfileRequireV2);
    EXPECT_EQ(ServerReceives(*a, before).Code, Sorvex_ErrReplayedPackage);
    SessionHandle b = SessionWithProfile(kProfileRequireV2);
    EXPECT_EQ(ServerReceives(*b, within).Code, Sorvex_Ok);
    SessionHandle c = SessionWithProfile(kProfileRequireV2);
    EXPECT_EQ(ServerReceives(*c, within).Code, Sorvex_ErrReplayedPackage);
}

} // namespace
} // namespace sorvex_impl::test
