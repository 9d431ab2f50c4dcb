// SPDX-License-Identifier: Apache-2.0
// Version 2 of the hardened profile against the bytes of the independent
// reference (tools/fixtures/hardened_v2.py): the key agreements with
// ephemeral keys sent as x-coordinates, the mark, the sentinel key, the key
// schedule and the acceptance MAC, on whichever backend the library is
// built with; and the version 2 offer read by today's version 1 server.
#include "fixtures/hardened_v2_answers.h"
#include "package/crc_forgery.h"
#include "package/hardened_support.h"
#include "package/hardened_v2_schedule.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

namespace sorvex_impl::test {
namespace {

namespace fx = fixtures;

// A scalar of the fixtures in the secret type the key agreement takes.
struct FixtureScalar {
    explicit FixtureScalar(const std::array<std::uint8_t, crypto::kScalarSize>& bytes) {
        std::memcpy(Value.data(), bytes.data(), bytes.size());
    }
    crypto::Scalar Value;
};

crypto::Point PointOfDer(const PublicKey& der) {
    crypto::Point p{};
    std::copy(der.end() - static_cast<std::ptrdiff_t>(p.size()), der.end(), p.begin());
    return p;
}

Key Agreed(const crypto::Scalar& own, const std::uint8_t* peerX) {
    Key out{};
    EXPECT_EQ(AgreeWithX(own, peerX, out.data()), Sorvex_Ok);
    return out;
}

class HardenedV2KnownAnswers : public ::testing::Test {
protected:
    void SetUp() override { StartBothRoles(); }
};

// Each side reaches ee and se from what it holds and what it receives.
TEST_F(HardenedV2KnownAnswers, KeyAgreementsWithEphemeralKeysSentAsX) {
    const FixtureScalar e(fx::kHardenedV2ClientEphemeralScalar);
    const FixtureScalar f(fx::kHardenedV2ServerEphemeralScalar);
    const FixtureScalar c(fx::kClientPrivateScalar);
    EXPECT_EQ(Agreed(e.Value, fx::kHardenedV2ServerEphemeralX.data()), fx::kHardenedV2Ee);
    EXPECT_EQ(Agreed(f.Value, fx::kHardenedV2ClientEphemeralX.data()), fx::kHardenedV2Ee);
    EXPECT_EQ(Agreed(c.Value, fx::kHardenedV2ServerEphemeralX.data()), fx::kHardenedV2Se);
    Key se{};
    ASSERT_EQ(AgreeWithPoint(f.Value, PointOfDer(fx::kClientPublicKeyDer), se.data()), Sorvex_Ok);
    EXPECT_EQ(se, fx::kHardenedV2Se);
}

// The lift: even y on the curve; an x without a point, or not below p, is
// a key that does not parse.
TEST_F(HardenedV2KnownAnswers, LiftingAnXCoordinate) {
    crypto::Point p{};
    ASSERT_EQ(crypto::LiftX(fx::kHardenedV2ClientEphemeralX.data(), p), Sorvex_Ok);
    EXPECT_EQ(p[0], 0x04);
    EXPECT_TRUE(std::equal(p.begin() + 1, p.begin() + 33, fx::kHardenedV2ClientEphemeralX.begin()));
    EXPECT_EQ(p[64] & 1, 0);
    EXPECT_EQ(crypto::CheckPoint(p), Sorvex_Ok);
    const crypto::Point untouched = p;
    Key allOnes{};
    allOnes.fill(0xFF);
    for (const std::uint8_t* x : {fx::kHardenedV2XWithoutPoint.data(), static_cast<const std::uint8_t*>(allOnes.data())}) {
        EXPECT_EQ(crypto::LiftX(x, p), Sorvex_ErrKeyParse);
        EXPECT_EQ(p, untouched);
        Key out{};
        EXPECT_EQ(AgreeWithX(FixtureScalar(fx::kHardenedV2ServerEphemeralScalar).Value, x, out.data()),
                  Sorvex_ErrKeyParse);
    }
}

TEST_F(HardenedV2KnownAnswers, MarkSentinelAndKeySchedule) {
    std::array<std::uint8_t, kOfferMarkSize> mark{};
    ASSERT_EQ(OfferMark(fx::kMasterKey.data(), fx::kHardenedV2Timestamp.data(), mark.data()), Sorvex_Ok);
    EXPECT_EQ(mark, fx::kHardenedV2Mark);

    // The offer stripped (E = 0, its extension gone) gives the same D.
    ByteVector stripped(fx::kHardenedV2OfferRequest.begin(), fx::kHardenedV2OfferRequest.begin() + 3);
    stripped[2] = 0;
    stripped.insert(stripped.end(), fx::kHardenedV2OfferRequest.begin() + 53, fx::kHardenedV2OfferRequest.end());
    Key d{}, dStripped{};
    ASSERT_EQ(StrippedRequestHash(Bytes(fx::kHardenedV2OfferRequest), d.data()), Sorvex_Ok);
    ASSERT_EQ(StrippedRequestHash(Bytes(stripped), dStripped.data()), Sorvex_Ok);
    EXPECT_EQ(d, dStripped);
    Key sentinel{};
    ASSERT_EQ(SentinelKey(fx::kMasterKey.data(), fx::kHardenedV2ClientEphemeralX.data(), d.data(), sentinel.data()),
              Sorvex_Ok);
    EXPECT_EQ(sentinel, fx::kHardenedV2SentinelKey);

    V2Keys keys;
    ASSERT_EQ(DeriveV2Keys(fx::kMasterKey.data(), fx::kHardenedV2Ee.data(), fx::kHardenedV2Se.data(),
                           fx::kHardenedV2RequestHash.data(), keys),
              Sorvex_Ok);
    EXPECT_EQ(keys.AcceptanceMac.Bytes, fx::kHardenedV2AcceptMacKey);
    EXPECT_EQ(keys.ClientToServer.Bytes, fx::kHardenedV2ClientToServerKey);
    EXPECT_EQ(keys.ServerToClient.Bytes, fx::kHardenedV2ServerToClientKey);

    std::array<std::uint8_t, kAcceptanceV2MacSize> mac{};
    ASSERT_EQ(AcceptanceV2Mac(keys.AcceptanceMac.data(), Bytes(fx::kHardenedV2AcceptUpdate), mac.data()), Sorvex_Ok);
    EXPECT_EQ(mac, fx::kHardenedV2AcceptMac);
    EXPECT_TRUE(std::equal(mac.begin(), mac.end(), fx::kHardenedV2AcceptUpdate.begin() + kAcceptanceV2MacOffset));
}

// A version 2 offer is a version 1 offer: today's builder makes it byte for
// byte from the nonce T || mark and the session key x(E), and a server of
// version 1 only runs version 1 with it.
TEST_F(HardenedV2KnownAnswers, TheOfferIsAVersion1Offer) {
    SessionHandle client = SessionWithProfile(kProfileRequire);
    std::array<std::uint8_t, kHandshakeNonceSize> nonce{};
    std::copy(fx::kHardenedV2Timestamp.begin(), fx::kHardenedV2Timestamp.end(), nonce.begin());
    std::copy(fx::kHardenedV2Mark.begin(), fx::kHardenedV2Mark.end(), nonce.begin() + kOfferTimestampSize);
    AsClient();
    ByteVector out(fx::kHardenedV2OfferRequest.size(), kSentinel);
    std::uint32_t length = 0;
    ASSERT_EQ(BuildOfferRequest(Context(), *client, fx::kHardenedKeyId, fx::kMasterKey.data(),
                                fx::kHardenedV2ClientEphemeralX.data(), fx::kHardenedRequestPayload.data(),
                                static_cast<std::uint16_t>(fx::kHardenedRequestPayload.size()), nonce.data(),
                                out.data(), &length),
              Sorvex_Ok);
    EXPECT_EQ(out, Vec(fx::kHardenedV2OfferRequest));

    SessionHandle server = SessionWithProfile(kProfileRequire);
    LimitHardenedVersion(server->Hardened, kHardenedV1);
    const Received offer = ServerReceives(*server, Vec(fx::kHardenedV2OfferRequest));
    ASSERT_EQ(offer.Code, Sorvex_Ok);
    EXPECT_EQ(offer.Body(), Vec(fx::kHardenedRequestPayload));
    const Received answer = BuildAnswer(*server);
    ASSERT_EQ(answer.Code, Sorvex_Ok);
    ASSERT_EQ(ClientReceives(*client, answer.Out).Code, Sorvex_Ok);
    EXPECT_TRUE(Hardened(*client));
}

// A server that offers answers the version 2 offer cut out with the
// sentinel update of the reference, byte for byte.
TEST_F(HardenedV2KnownAnswers, TheSentinelUpdateIsTheReference) {
    SessionHandle server = SessionWithProfile(kProfileOffer);
    const Received request = ServerReceives(*server, StripRequestExtension(Vec(fx::kHardenedV2OfferRequest)));
    ASSERT_EQ(request.Code, Sorvex_Ok);
    const Received answer = BuildAnswer(*server);
    ASSERT_EQ(answer.Code, Sorvex_Ok);
    EXPECT_EQ(answer.Out, Vec(fx::kHardenedV2SentinelUpdate));
}

// Base readers take the sentinel key from both updates as the session key.
TEST_F(HardenedV2KnownAnswers, BaseReadersTakeTheSentinelKey) {
    for (const ByteVector& update : {Vec(fx::kHardenedV2AcceptUpdate), Vec(fx::kHardenedV2SentinelUpdate)}) {
        SessionHandle client = MakeSession();
        AsClient();
        ASSERT_EQ(Receive(*client, update).Code, Sorvex_Ok);
        EXPECT_EQ(client->SessionEncKey.Bytes, fx::kHardenedV2SentinelKey);
        EXPECT_EQ(client->MasterKey.Bytes, fx::kMasterKey);
    }
}

} // namespace
} // namespace sorvex_impl::test
