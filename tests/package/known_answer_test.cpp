// SPDX-License-Identifier: Apache-2.0
// Packages built and read through the exports against bytes computed
// without the library (tests/fixtures): a mistake made the same way in
// sealing and opening cannot pass these.
#include "package/package_test_support.h"

#include <gtest/gtest.h>

namespace sorvex_impl::test {
namespace {

namespace fx = fixtures;

struct DataCase {
    const char* what;
    bool verifyWithSessionKey;
    ByteVector payload;
    ByteVector want;
};

std::vector<DataCase> DataCases() {
    return {
        {"hello, tag under the master key", false, Vec(fx::kDataPayloadHello), Vec(fx::kDataHello)},
        {"1200 bytes, tag under the master key", false, Vec(fx::kDataPayload1200), Vec(fx::kData1200)},
        {"hello, tag under the session key", true, Vec(fx::kDataPayloadHello), Vec(fx::kDataHelloSessionKeyTag)},
        {"1200 bytes, tag under the session key", true, Vec(fx::kDataPayload1200),
         Vec(fx::kData1200SessionKeyTag)},
    };
}

TEST(KnownAnswers, FirstDataPackageOfAFreshSession) {
    for (const DataCase& c : DataCases()) {
        SCOPED_TRACE(c.what);
        auto session = FixtureDataSession(c.verifyWithSessionKey);
        EXPECT_EQ(ToHex(Seal(session.get(), c.payload)), ToHex(c.want));
    }
}

TEST(KnownAnswers, SecondDataPackageCarriesSequenceThree) {
    auto session = FixtureDataSession();
    const ByteVector hello = Vec(fx::kDataPayloadHello);
    EXPECT_EQ(ToHex(Seal(session.get(), hello)), ToHex(fx::kDataHello));
    EXPECT_EQ(ToHex(Seal(session.get(), hello)), ToHex(fx::kDataHelloSequence3));
}

TEST(KnownAnswers, DataFixturesDecodeToTheirPayloads) {
    auto cases = DataCases();
    cases.push_back({"hello, sequence 3", false, Vec(fx::kDataPayloadHello), Vec(fx::kDataHelloSequence3)});
    for (const DataCase& c : cases) {
        SCOPED_TRACE(c.what);
        auto session = FixtureDataSession(c.verifyWithSessionKey);
        const Received r = Receive(session.get(), c.want);
        EXPECT_EQ(r.Code, Sorvex_Ok);
        EXPECT_EQ(r.OutLength, c.payload.size());
        EXPECT_EQ(ToHex(r.Body()), ToHex(c.payload));
        // The other tag key refuses the same bytes.
        auto other = FixtureDataSession(!c.verifyWithSessionKey);
        EXPECT_EQ(Receive(other.get(), c.want).Code, Sorvex_ErrTagMismatch);
    }
}

TEST(KnownAnswers, RequestsFromTheFixtureClient) {
    InstallOwnKeyPair(FixtureClientKeyPair());
    const ByteVector payload = Vec(fx::kRequestPayload300);
    const std::uint8_t none[1] = {0};
    struct Case {
        const char* what;
        const std::uint8_t* payload;
        std::uint16_t length;
        ByteVector want;
    };
    const Case cases[] = {
        {"300-byte payload", payload.data(), 300, Vec(fx::kRequest300)},
        {"absent payload", nullptr, 0, Vec(fx::kRequestEmpty)},
        {"payload of length 0", none, 0, Vec(fx::kRequestEmpty)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto session = NewSession();
        HeapBytes out(c.want.size(), kSentinel);
        std::uint32_t length = 0;
        ASSERT_EQ(Sorvex_EncECDHReqPackage(session.get(), fx::kRequestKeyId, fx::kMasterKey.data(),
                                           fx::kSessionKey.data(), c.payload, c.length, out.data(), &length),
                  Sorvex_Ok);
        EXPECT_EQ(length, c.want.size());
        EXPECT_EQ(ToHex(out.ToVector()), ToHex(c.want));
        // The build left both keys in the Session.
        EXPECT_TRUE(HoldsFixtureKeys(session.get()));
    }
}

TEST(KnownAnswers, ServerReceivesTheFixtureRequests) {
    StartFixtureServer(0, {fx::kRequestKeyId});
    struct Case {
        const char* what;
        ByteVector package;
        ByteVector payload;
    };
    const Case cases[] = {
        {"300-byte payload", Vec(fx::kRequest300), Vec(fx::kRequestPayload300)},
        {"empty payload", Vec(fx::kRequestEmpty), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto session = NewSession();
        const Received r = Receive(session.get(), c.package);
        ASSERT_EQ(r.Code, Sorvex_Ok);
        EXPECT_EQ(r.OutLength, c.payload.size());
        EXPECT_EQ(ToHex(r.Body()), ToHex(c.payload));

        PublicKeyBytes peer{};
        std::uint32_t peerLength = 0;
        ASSERT_EQ(Sorvex_GetPeerPublickey(session.get(), peer.data(), &peerLength), Sorvex_Ok);
        EXPECT_EQ(peer, fx::kClientPublicKeyDer);
        // GetKeyPairFromSession writes only once KeyPairSet is 1.
        std::uint8_t keyId = 0xEE;
        PublicKeyBytes pairPeer{};
        KeyBytes master{};
        ASSERT_EQ(Sorvex_GetKeyPairFromSession(session.get(), &keyId, pairPeer.data(), master.data()), Sorvex_Ok);
        EXPECT_EQ(keyId, fx::kRequestKeyId);
        EXPECT_EQ(pairPeer, fx::kClientPublicKeyDer);
        EXPECT_EQ(master, fx::kMasterKey);
        EXPECT_TRUE(HoldsFixtureKeys(session.get()));
    }
}

TEST(KnownAnswers, ServerUpdateAndItsClientReception) {
    // kRequestUpdate is the server's answer under key id 7: the fixture
    // server key pair installed under 7 (so the master key for the client's
    // public key is again kMasterKey), carrying the session key that the
    // request before it brought, kSessionKey.
    StartFixtureServer(0, {fx::kRequestKeyId, fx::kUpdateKeyId});
    auto server = NewSession();
    ASSERT_EQ(Receive(server.get(), Vec(fx::kRequest300)).Code, Sorvex_Ok);
    const Received update = BuildUpdate(server.get(), fx::kUpdateKeyId, fx::kClientPublicKeyDer.data());
    ASSERT_EQ(update.Code, Sorvex_Ok);
    EXPECT_EQ(update.OutLength, SORVEX_REQUEST_OVERHEAD);
    EXPECT_EQ(ToHex(update.Out), ToHex(fx::kRequestUpdate));
    // The update changed only the master key (to the same value here): the
    // key pair still names key id 5.
    std::uint8_t keyId = 0;
    PublicKeyBytes peer{};
    KeyBytes master{};
    ASSERT_EQ(Sorvex_GetKeyPairFromSession(server.get(), &keyId, peer.data(), master.data()), Sorvex_Ok);
    EXPECT_EQ(keyId, fx::kRequestKeyId);
    EXPECT_EQ(peer, fx::kClientPublicKeyDer);
    EXPECT_EQ(master, fx::kMasterKey);

    // The client side (the role is process-wide, so switch it).
    Sorvex_SetUserType(0);
    InstallOwnKeyPair(FixtureClientKeyPair());
    auto client = NewSession();
    const Received r = Receive(client.get(), Vec(fx::kRequestUpdate));
    ASSERT_EQ(r.Code, Sorvex_Ok);
    EXPECT_EQ(r.OutLength, 0u);
    PublicKeyBytes serverKey{};
    std::uint32_t length = 0;
    ASSERT_EQ(Sorvex_GetPeerPublickey(client.get(), serverKey.data(), &length), Sorvex_Ok);
    EXPECT_EQ(serverKey, fx::kServerPublicKeyDer);
    // The client reception leaves KeyPairSet alone: nothing is reported.
    keyId = 0xEE;
    ASSERT_EQ(Sorvex_GetKeyPairFromSession(client.get(), &keyId, peer.data(), master.data()), Sorvex_Ok);
    EXPECT_EQ(keyId, 0xEE);
    EXPECT_TRUE(HoldsFixtureKeys(client.get()));
}

} // namespace
} // namespace sorvex_impl::test
