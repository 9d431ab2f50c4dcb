// SPDX-License-Identifier: Apache-2.0
// Received packages in the forms this library never builds but must read:
// extension bytes in the header (every later field moves by E, and the
// extension enters the first CRC) and a data package with an empty body.
#include "package/internal_support.h"
#include "package/package.h"

#include <gtest/gtest.h>

namespace sorvex_impl::test {
namespace {

namespace fx = fixtures;

const ByteVector kTwo = {0xA1, 0xA2};
const ByteVector kFive = {0xB1, 0xB2, 0xB3, 0xB4, 0xB5};

// The package with one extension byte changed, tag kept.
ByteVector ExtensionByteChanged(ByteVector package) {
    package[3] ^= 0x01;
    return package;
}

TEST(ReceivedLayout, DataPackageWithTwoExtensionBytes) {
    const ByteVector p = WithExtension(Vec(fx::kDataHello), kTwo, 11, fx::kMasterKey.data());
    // Body length at 5 and 6, sequence at 9 to 12, body at 13.
    ASSERT_EQ(p.size(), 50u);
    EXPECT_EQ(p[6], 5);
    EXPECT_EQ(p[12], 2);

    auto session = FixtureDataSession();
    const Received r = Receive(*session, p);
    ASSERT_EQ(r.Code, Sorvex_Ok);
    EXPECT_EQ(r.Body(), Vec(fx::kDataPayloadHello));
    EXPECT_EQ(session->LastExtLength, 2);
    EXPECT_EQ(session->LastBodyLength, 5);
    // The window saw sequence 2, read at 9 to 12.
    EXPECT_EQ(Receive(*session, Vec(fx::kDataHello)).Code, Sorvex_ErrReplayedPackage);

    auto other = FixtureDataSession();
    EXPECT_EQ(Receive(*other, ExtensionByteChanged(p)).Code, Sorvex_ErrTagMismatch);
}

TEST(ReceivedLayout, DataPackageWithAnEmptyBody) {
    // Header with body length 0 and sequence 2, then the tag over the header.
    ByteVector p(11 + kTagSize);
    ByteWriter writer{MutableBytes(p)};
    (void)WriteHeader(writer, {kTypeData, ExtensionKind::None, nullptr, 0, 0, 0, 2});
    p = Retag(p, 11, fx::kMasterKey.data());
    auto session = FixtureDataSession();
    const Received r = Receive(*session, p);
    EXPECT_EQ(r.Code, Sorvex_Ok);
    EXPECT_EQ(r.OutLength, 0u);
    // The same with two extension bytes.
    auto other = FixtureDataSession();
    const Received e = Receive(*other, WithExtension(p, kTwo, 11, fx::kMasterKey.data()));
    EXPECT_EQ(e.Code, Sorvex_Ok);
    EXPECT_EQ(e.OutLength, 0u);
}

TEST(ReceivedLayout, RequestWithFiveExtensionBytes) {
    StartFixtureServer(0, {fx::kRequestKeyId});
    const ByteVector p = WithExtension(Vec(fx::kRequest300), kFive, 134, fx::kMasterKey.data());
    // Key id at 11, sequence at 12 to 15, encrypted session key at 16, public
    // key at 48, body at 139.
    ASSERT_EQ(p.size(), 471u);
    EXPECT_EQ(p[11], fx::kRequestKeyId);
    EXPECT_EQ(p[15], 1);
    EXPECT_TRUE(std::equal(fx::kClientPublicKeyDer.begin(), fx::kClientPublicKeyDer.end(), p.begin() + 48));

    std::uint8_t keyId = 0;
    PublicKey sender{};
    ASSERT_EQ(GetPublicKeyFromRequest(p.data(), static_cast<std::uint32_t>(p.size()), &keyId, sender.data()),
              Sorvex_Ok);
    EXPECT_EQ(keyId, fx::kRequestKeyId);
    EXPECT_EQ(sender, fx::kClientPublicKeyDer);

    auto session = MakeSession();
    const Received r = Receive(*session, p);
    ASSERT_EQ(r.Code, Sorvex_Ok);
    EXPECT_EQ(r.Body(), Vec(fx::kRequestPayload300));
    EXPECT_EQ(session->KeyId, fx::kRequestKeyId);
    EXPECT_EQ(session->PeerPublicKey, fx::kClientPublicKeyDer);
    EXPECT_EQ(session->MasterKey.Bytes, fx::kMasterKey);
    EXPECT_EQ(session->SessionEncKey.Bytes, fx::kSessionKey);

    // The server reception into the caller's buffers reads the same layout.
    auto buffers = MakeSession();
    HeapBytes in(p.data(), p.size());
    HeapBytes out(300, kSentinel);
    std::uint32_t outLength = 0;
    Key master{}, key{};
    PublicKey peer{};
    const ReceptionOutput output{out.data(), &outLength, master.data(), key.data(), peer.data()};
    ASSERT_EQ(SrvDecodeRequestToBuffers(Context(), buffers.get(), in.data(), 300, output), Sorvex_Ok);
    EXPECT_EQ(out.ToVector(), Vec(fx::kRequestPayload300));
    EXPECT_EQ(key, fx::kSessionKey);
    EXPECT_EQ(master, fx::kMasterKey);
    EXPECT_EQ(peer, fx::kClientPublicKeyDer);

    auto other = MakeSession();
    EXPECT_EQ(Receive(*other, ExtensionByteChanged(p)).Code, Sorvex_ErrTagMismatch);
}

TEST(ReceivedLayout, UpdateAnswerWithFiveExtensionBytes) {
    StartFixtureClient(0);
    const ByteVector p = WithExtension(Vec(fx::kRequestUpdate), kFive, 134, fx::kMasterKey.data());
    auto session = MakeSession();
    const Received r = Receive(*session, p);
    ASSERT_EQ(r.Code, Sorvex_Ok);
    EXPECT_EQ(r.OutLength, 0u);
    EXPECT_EQ(session->PeerPublicKey, fx::kServerPublicKeyDer);
    EXPECT_EQ(session->SessionEncKey.Bytes, fx::kSessionKey);
    EXPECT_EQ(session->LastExtLength, 5);

    auto other = MakeSession();
    EXPECT_EQ(Receive(*other, ExtensionByteChanged(p)).Code, Sorvex_ErrTagMismatch);
}

TEST(ReceivedLayout, UnknownTypeIsRecordedAndNotDecoded) {
    ByteVector p = Vec(fx::kDataHello);
    p[1] = 3;
    auto session = FixtureDataSession();
    const Received r = Receive(*session, InsertExtension(p, kTwo));
    EXPECT_EQ(r.Code, Sorvex_Ok);
    EXPECT_TRUE(r.Untouched());
    EXPECT_EQ(session->LastPackageType, 3);
    EXPECT_EQ(session->LastExtLength, 2);
    EXPECT_EQ(session->LastBodyLength, 5);
}

} // namespace
} // namespace sorvex_impl::test
