// SPDX-License-Identifier: Apache-2.0
// The version 2 handshake through the package operations the exports call,
// against the bytes of the independent reference (tools/fixtures/
// hardened_v2.py): with the clock and the ephemeral keys fixed, the library
// builds the offer, the acceptance and the sealed packages byte for byte,
// and each side opens what the other sent.
#include "package/crc_forgery.h"
#include "package/hardened_v2_support.h"

#include <gtest/gtest.h>

namespace sorvex_impl::test {
namespace {

namespace fx = fixtures;

class HardenedV2Handshake : public ::testing::Test {
protected:
    void SetUp() override { StartBothRolesAtFixtureTime(); }
};

TEST_F(HardenedV2Handshake, TheWholeConversationIsByteForByteTheReference) {
    SessionHandle client = SessionWithProfile(kProfileRequireV2);
    SessionHandle server = SessionWithProfile(kProfileRequireV2);

    EXPECT_EQ(BuildFixtureV2Offer(*client), Vec(fx::kHardenedV2OfferRequest));
    const Received offer = ServerReceives(*server, Vec(fx::kHardenedV2OfferRequest));
    ASSERT_EQ(offer.Code, Sorvex_Ok);
    EXPECT_EQ(offer.Body(), Vec(fx::kHardenedRequestPayload));

    const Received answer = BuildFixtureV2Answer(*server);
    ASSERT_EQ(answer.Code, Sorvex_Ok);
    EXPECT_EQ(answer.Out, Vec(fx::kHardenedV2AcceptUpdate));
    ASSERT_EQ(ClientReceives(*client, Vec(fx::kHardenedV2AcceptUpdate)).Code, Sorvex_Ok);
    EXPECT_EQ(RunningVersion(*client), 2u);
    EXPECT_EQ(RunningVersion(*server), 2u);
    EXPECT_EQ(client->Hardened.SendKey.Bytes, fx::kHardenedV2ClientToServerKey);
    EXPECT_EQ(server->Hardened.SendKey.Bytes, fx::kHardenedV2ServerToClientKey);

    EXPECT_EQ(SealWithProfile(*client, Vec(fx::kDataPayloadHello)), Vec(fx::kHardenedV2DataClientHello));
    EXPECT_EQ(SealWithProfile(*server, Vec(fx::kDataPayloadHello)), Vec(fx::kHardenedV2DataServerHello));
    const Received hello = ServerReceives(*server, Vec(fx::kHardenedV2DataClientHello));
    ASSERT_EQ(hello.Code, Sorvex_Ok);
    EXPECT_EQ(hello.Body(), Vec(fx::kDataPayloadHello));
    const Received back = ClientReceives(*client, Vec(fx::kHardenedV2DataServerHello));
    ASSERT_EQ(back.Code, Sorvex_Ok);
    EXPECT_EQ(back.Body(), Vec(fx::kDataPayloadHello));
}

// A server Session set to offer that reads the offer stripped of its
// extension answers with the reference's sentinel update.
TEST_F(HardenedV2Handshake, TheSentinelUpdateIsTheReference) {
    SessionHandle server = SessionWithProfile(kProfileOffer);
    // Cut out with CRC compensation: the base tag still holds.
    const ByteVector stripped = StripRequestExtension(Vec(fx::kHardenedV2OfferRequest));
    ASSERT_EQ(ServerReceives(*server, stripped).Code, Sorvex_Ok);
    const Received answer = BuildAnswer(*server);
    ASSERT_EQ(answer.Code, Sorvex_Ok);
    EXPECT_EQ(answer.Out, Vec(fx::kHardenedV2SentinelUpdate));
}

} // namespace
} // namespace sorvex_impl::test
