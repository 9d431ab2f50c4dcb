// SPDX-License-Identifier: Apache-2.0
// The hardened handshake and sealed data packages against the bytes of the
// independent reference (tools/fixtures/hardened.py): the library builds
// them byte for byte from the same keys and nonces, and opens them.
#include "fixtures/hardened_answers.h"
#include "package/hardened_support.h"

#include <gtest/gtest.h>

namespace sorvex_impl::test {
namespace {

namespace fx = fixtures;

class HardenedKnownAnswers : public ::testing::Test {
protected:
    void SetUp() override { StartBothRoles(); }

    // The client's offer from the fixture keys and nonce.
    ByteVector BuildFixtureOffer(Session& client) {
        AsClient();
        ByteVector out(fx::kHardenedOfferRequest.size() + 16, kSentinel);
        std::uint32_t length = 0;
        EXPECT_EQ(BuildOfferRequest(Context(), client, fx::kHardenedKeyId, fx::kMasterKey.data(),
                                    fx::kSessionKey.data(), fx::kHardenedRequestPayload.data(),
                                    static_cast<std::uint16_t>(fx::kHardenedRequestPayload.size()),
                                    fx::kHardenedClientNonce.data(), out.data(), &length),
                  Sorvex_Ok);
        out.resize(length);
        return out;
    }

    // The server's acceptance with the fixture nonce, after it received the offer.
    ByteVector BuildFixtureAcceptance(Session& server) {
        AsServer();
        ByteVector out(SORVEX_HARDENED_REQUEST_OVERHEAD, kSentinel);
        std::uint32_t length = 0;
        EXPECT_EQ(BuildAcceptanceUpdate(Context(), server, fx::kHardenedKeyId, fx::kClientPublicKeyDer.data(),
                                        fx::kHardenedServerNonce.data(), out.data(), &length),
                  Sorvex_Ok);
        out.resize(length);
        return out;
    }
};

TEST_F(HardenedKnownAnswers, TheWholeConversationIsByteForByteTheReference) {
    SessionHandle client = SessionWithProfile(kProfileRequire);
    SessionHandle server = SessionWithProfile(kProfileRequire);

    EXPECT_EQ(BuildFixtureOffer(*client), Vec(fx::kHardenedOfferRequest));
    const Received offer = ServerReceives(*server, Vec(fx::kHardenedOfferRequest));
    ASSERT_EQ(offer.Code, Sorvex_Ok);
    EXPECT_EQ(offer.Body(), Vec(fx::kHardenedRequestPayload));

    EXPECT_EQ(BuildFixtureAcceptance(*server), Vec(fx::kHardenedAcceptUpdate));
    ASSERT_EQ(ClientReceives(*client, Vec(fx::kHardenedAcceptUpdate)).Code, Sorvex_Ok);
    EXPECT_TRUE(Hardened(*client));
    EXPECT_TRUE(Hardened(*server));
    EXPECT_EQ(client->Hardened.SendKey.Bytes, fx::kHardenedClientToServerKey);
    EXPECT_EQ(server->Hardened.SendKey.Bytes, fx::kHardenedServerToClientKey);

    // Both first packages carry sequence 2 and the same plaintext.
    EXPECT_EQ(SealWithProfile(*client, Vec(fx::kDataPayloadHello)), Vec(fx::kHardenedDataClientHello));
    EXPECT_EQ(SealWithProfile(*server, Vec(fx::kDataPayloadHello)), Vec(fx::kHardenedDataServerHello));
    EXPECT_EQ(SealWithProfile(*client, Vec(fx::kDataPayload1200)), Vec(fx::kHardenedDataClient1200));

    const Received hello = ServerReceives(*server, Vec(fx::kHardenedDataClientHello));
    ASSERT_EQ(hello.Code, Sorvex_Ok);
    EXPECT_EQ(hello.Body(), Vec(fx::kDataPayloadHello));
    const Received big = ServerReceives(*server, Vec(fx::kHardenedDataClient1200));
    ASSERT_EQ(big.Code, Sorvex_Ok);
    EXPECT_EQ(big.Body(), Vec(fx::kDataPayload1200));
    const Received back = ClientReceives(*client, Vec(fx::kHardenedDataServerHello));
    ASSERT_EQ(back.Code, Sorvex_Ok);
    EXPECT_EQ(back.Body(), Vec(fx::kDataPayloadHello));
}

// A base reader sees a valid frame: it opens the offer (the extension is
// skipped) and the acceptance, with the payload and keys of the base format.
TEST_F(HardenedKnownAnswers, BaseReadersOpenTheHandshakePackages) {
    SessionHandle server = MakeSession();
    AsServer();
    const Received offer = Receive(*server, Vec(fx::kHardenedOfferRequest));
    ASSERT_EQ(offer.Code, Sorvex_Ok);
    EXPECT_EQ(offer.Body(), Vec(fx::kHardenedRequestPayload));
    EXPECT_EQ(server->SessionEncKey.Bytes, fx::kSessionKey);

    SessionHandle client = MakeSession();
    AsClient();
    ASSERT_EQ(Receive(*client, Vec(fx::kHardenedAcceptUpdate)).Code, Sorvex_Ok);
    EXPECT_EQ(client->MasterKey.Bytes, fx::kMasterKey);
    EXPECT_EQ(client->SessionEncKey.Bytes, fx::kSessionKey);
}

} // namespace
} // namespace sorvex_impl::test
