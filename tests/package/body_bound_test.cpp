// SPDX-License-Identifier: Apache-2.0
// Received bodies are bounded: no sender of this library seals more than
// 1200 bytes of data or 1152 of request payload, so a receiver refuses a
// longer announced body (14) before anything is verified or written, and
// an output of 1200 bytes always suffices. The attack this stops needs no
// key: a genuine package re-framed to a longer body, with four extension
// bytes that give the new fixed part the CRC of the old one, keeps its tag.
#include "package/crc_forgery.h"
#include "package/package_test_support.h"

#include <gtest/gtest.h>

namespace sorvex_impl::test {
namespace {

namespace fx = fixtures;

// The package with E = 4 and body length bodyLength, its body padded with
// zero bytes, the four extension bytes chosen so that the fixed part keeps
// its CRC, and the original tag.
ByteVector Reframe(const ByteVector& package, std::size_t fixedLength, std::uint32_t fixedCrc,
                   std::uint16_t bodyLength) {
    ByteVector p = InsertExtension(package, {0, 0, 0, 0});
    const std::size_t newFixed = fixedLength + 4;
    const ByteVector tag(p.end() - 32, p.end());
    p.resize(p.size() - 32);
    p[7] = static_cast<std::uint8_t>(bodyLength >> 8);
    p[8] = static_cast<std::uint8_t>(bodyLength);
    p.resize(newFixed + bodyLength, 0);
    p.insert(p.end(), tag.begin(), tag.end());
    ForceCrc(p, 3, newFixed, fixedCrc);
    return p;
}

// Hands the package over with an output of 1200 bytes, the size the header
// documents for every package.
Received ReceiveInto1200(Sorvex_Session session, const ByteVector& package) {
    HeapBytes in(package.data(), package.size());
    HeapBytes out(SORVEX_DATA_MAX, kSentinel);
    Received r;
    r.Code = Sorvex_DecECDHPackage(session, in.data(), static_cast<std::uint32_t>(in.size()), out.data(),
                                   &r.OutLength);
    r.Out = out.ToVector();
    r.OutUntouched = out.AllEqual(kSentinel);
    return r;
}

TEST(BodyBound, ReframedDataPackageOverTheLimitIsRefused) {
    const ByteVector genuine = Vec(fx::kDataHello);
    // The forgery is sound: re-framed to 1200, the original tag verifies.
    {
        auto session = FixtureDataSession();
        const ByteVector p = Reframe(genuine, 11, fx::kDataHelloTrace.first_crc, 1200);
        ASSERT_EQ(Crc(p, 0, 15), fx::kDataHelloTrace.first_crc);
        const Received r = ReceiveInto1200(session.get(), p);
        EXPECT_EQ(r.Code, Sorvex_Ok);
        EXPECT_EQ(r.OutLength, 1200u);
    }
    for (std::uint16_t length : {std::uint16_t{1201}, std::uint16_t{65535}}) {
        SCOPED_TRACE(length);
        auto session = FixtureDataSession();
        const Received r = ReceiveInto1200(session.get(), Reframe(genuine, 11, fx::kDataHelloTrace.first_crc, length));
        EXPECT_EQ(r.Code, Sorvex_ErrDataTooLong);
        EXPECT_TRUE(r.Untouched());
        // Nothing was accepted: the genuine package still opens.
        EXPECT_EQ(ReceiveInto1200(session.get(), genuine).Code, Sorvex_Ok);
    }
}

TEST(BodyBound, ReframedRequestOverTheLimitIsRefused) {
    StartFixtureServer(0, {fx::kRequestKeyId});
    const ByteVector genuine = Vec(fx::kRequest300);
    {
        auto session = NewSession();
        const Received r =
            ReceiveInto1200(session.get(), Reframe(genuine, 134, fx::kRequest300Trace.first_crc, 1152));
        EXPECT_EQ(r.Code, Sorvex_Ok);
        EXPECT_EQ(r.OutLength, 1152u);
    }
    for (std::uint16_t length : {std::uint16_t{1153}, std::uint16_t{65535}}) {
        SCOPED_TRACE(length);
        auto session = NewSession();
        const Received r =
            ReceiveInto1200(session.get(), Reframe(genuine, 134, fx::kRequest300Trace.first_crc, length));
        EXPECT_EQ(r.Code, Sorvex_ErrDataTooLong);
        EXPECT_TRUE(r.Untouched());
        PublicKeyBytes peer{};
        std::uint32_t peerLength = 0;
        ASSERT_EQ(Sorvex_GetPeerPublickey(session.get(), peer.data(), &peerLength), Sorvex_Ok);
        EXPECT_EQ(peer, PublicKeyBytes{});
    }
}

TEST(BodyBound, ServerExportRefusesABodyLengthOverTheLimit) {
    StartFixtureServer(0, {fx::kRequestKeyId});
    const ByteVector request = Reframe(Vec(fx::kRequest300), 134, fx::kRequest300Trace.first_crc, 1153);
    auto session = NewSession();
    HeapBytes in(request.data(), request.size());
    HeapBytes out(SORVEX_DATA_MAX, kSentinel);
    std::uint32_t outLength = kUntouchedLength;
    KeyBytes master = FilledKey(0x5A), key = FilledKey(0x5A);
    PublicKeyBytes peer{};
    EXPECT_EQ(Sorvex_SrvDecECDHReqPackage(session.get(), in.data(), 1153, out.data(), &outLength, master.data(),
                                          key.data(), peer.data()),
              Sorvex_ErrDataTooLong);
    EXPECT_TRUE(out.AllEqual(kSentinel));
    EXPECT_EQ(outLength, kUntouchedLength);
    EXPECT_EQ(master, FilledKey(0x5A));
    EXPECT_EQ(key, FilledKey(0x5A));
    EXPECT_EQ(peer, PublicKeyBytes{});
}

TEST(BodyBound, TheLargestPackagesOfThisLibraryStillOpen) {
    // 1200 bytes of data, and a request with 1152 bytes of payload built by
    // the client role and opened by the server role.
    {
        auto session = FixtureDataSession();
        const Received r = ReceiveInto1200(session.get(), Vec(fx::kData1200));
        EXPECT_EQ(r.Code, Sorvex_Ok);
        EXPECT_EQ(r.Body(), Vec(fx::kDataPayload1200));
    }
    StartFixtureServer(0, {fx::kRequestKeyId});
    InstallOwnKeyPair(FixtureClientKeyPair());
    Sorvex_SetUserType(0);
    const ByteVector payload = Pattern(1152, 9);
    auto client = NewSession();
    ByteVector request(SORVEX_REQUEST_OVERHEAD + 1152);
    std::uint32_t length = 0;
    ASSERT_EQ(Sorvex_EncECDHReqPackage(client.get(), fx::kRequestKeyId, fx::kMasterKey.data(), fx::kSessionKey.data(),
                                       payload.data(), 1152, request.data(), &length),
              Sorvex_Ok);
    ASSERT_EQ(length, request.size());
    Sorvex_SetUserType(1);
    auto server = NewSession();
    const Received r = ReceiveInto1200(server.get(), request);
    EXPECT_EQ(r.Code, Sorvex_Ok);
    EXPECT_EQ(r.Body(), payload);
}

} // namespace
} // namespace sorvex_impl::test
