// SPDX-License-Identifier: Apache-2.0
// What the package tag really covers. The HMAC runs over the first 8
// characters of "%u%u" printed from the CRC-32 of the fixed part and the
// CRC-32 of the body, so a receiver accepts any package whose two CRCs
// print to the same 8 characters, with the original tag. CRC-32 is linear:
// four bytes chosen by anyone steer it to any value. These tests build such
// packages with a CRC routine of their own and show that they are accepted.
#include "package/crc_forgery.h"
#include "package/internal_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

namespace sorvex_impl::test {
namespace {

namespace fx = fixtures;

// The 8 bytes that enter the HMAC, printed the plain way.
std::string HmacInput(std::uint32_t fixedCrc, std::uint32_t bodyCrc) {
    char text[32] = {};
    std::snprintf(text, sizeof text, "%u%u", fixedCrc, bodyCrc);
    return std::string(text, 8);
}

TEST(TagCoverage, ForcedCrcsAreExact) {
    // The forging routine itself, against the library's CRC and the fixture.
    ByteVector data = test::Pattern(200, 3);
    for (std::uint32_t target : {0u, 1u, 1234567u, 0xCBF43926u, 0xFFFFFFFFu}) {
        for (std::size_t at : {std::size_t{0}, std::size_t{7}, std::size_t{196}}) {
            ForceCrc(data, at, data.size(), target);
            EXPECT_EQ(Crc(data, 0, data.size()), target);
        }
    }
    EXPECT_EQ(Crc(Vec(fx::kDataHello), 0, 11), fx::kDataHelloTrace.first_crc);
}

TEST(TagCoverage, OnlyTheLeadingEightDigitsOfTheHeaderCrcCount) {
    // kDataHello's header CRC is 3842102031 and its HMAC input "38421020".
    // A sequence number that moves the CRC to 3842102000 keeps that input:
    // the original tag verifies on a package with another sequence number.
    ByteVector forged = Vec(fx::kDataHello);
    ForceCrc(forged, 7, 11, 3842102000u);
    ASSERT_NE(ToHex(forged.data() + 7, 4), ToHex(fx::kDataHello.data() + 7, 4));
    ASSERT_EQ(HmacInput(Crc(forged, 0, 11), Crc(forged, 11, 16)), "38421020");

    auto session = FixtureDataSession();
    ASSERT_EQ(Receive(*session, Vec(fx::kDataHello)).Code, Sorvex_Ok);
    EXPECT_EQ(Receive(*session, Vec(fx::kDataHello)).Code, Sorvex_ErrReplayedPackage);
    // The replay window sees a new sequence number and lets the copy in; it
    // decrypts under another nonce, so its plaintext is not "hello".
    const Received r = Receive(*session, forged);
    EXPECT_EQ(r.Code, Sorvex_Ok) << "accepted although its header differs from the one the tag was made for";
    EXPECT_EQ(r.OutLength, 5u);
    EXPECT_NE(r.Body(), Vec(fx::kDataPayloadHello));
}

TEST(TagCoverage, HeaderChangesWithTheCrcRestoredAreAccepted) {
    // A request whose key id was changed from 5 to 7, and whose header got
    // four extension bytes that bring the fixed part's CRC back to the
    // original: the server takes it with the original tag, decodes the
    // payload and records key id 7.
    StartFixtureServer(0, {fx::kRequestKeyId, fx::kUpdateKeyId});
    ByteVector forged = InsertExtension(Vec(fx::kRequest300), {0, 0, 0, 0});
    forged[6 + 4] = fx::kUpdateKeyId;
    ForceCrc(forged, 3, 138, fx::kRequest300Trace.first_crc);

    auto session = MakeSession();
    const Received r = Receive(*session, forged);
    ASSERT_EQ(r.Code, Sorvex_Ok);
    EXPECT_EQ(r.Body(), Vec(fx::kRequestPayload300));
    EXPECT_EQ(session->KeyId, fx::kUpdateKeyId);

    // A data package moved to any sequence number the same way.
    ByteVector data = InsertExtension(Vec(fx::kDataHello), {0, 0, 0, 0});
    data[7 + 4] = 0x7F;
    ForceCrc(data, 3, 15, fx::kDataHelloTrace.first_crc);
    auto receiver = FixtureDataSession();
    const Received d = Receive(*receiver, data);
    EXPECT_EQ(d.Code, Sorvex_Ok);
    EXPECT_EQ(d.OutLength, 5u);
}

TEST(TagCoverage, BodyEntersOnlyBehindAShortHeaderCrc) {
    // With a header CRC of k < 8 digits the first 8 - k digits of the body
    // CRC enter the tag, and a changed body is refused exactly when it
    // changes those digits. Headers with such CRCs are made here by choosing
    // the sequence number; the tag is computed for each.
    struct Case {
        std::uint32_t headerCrc;
        std::size_t bodyDigits;
    };
    for (const Case c : {Case{1234567u, 1}, Case{12345u, 3}, Case{7u, 7}}) {
        ByteVector base = Vec(fx::kDataHello);
        ForceCrc(base, 7, 11, c.headerCrc);
        base = Retag(base, 11, fx::kMasterKey.data());
        const std::string input = HmacInput(c.headerCrc, Crc(base, 11, 16));
        ASSERT_EQ(input.find('\0'), std::string::npos);

        int accepted = 0, refused = 0;
        for (std::size_t i = 11; i < 16; ++i) {
            for (int bit = 0; bit < 8; ++bit) {
                ByteVector changed = base;
                changed[i] ^= static_cast<std::uint8_t>(1u << bit);
                const bool sameInput = HmacInput(c.headerCrc, Crc(changed, 11, 16)) == input;
                auto session = FixtureDataSession();
                const Received r = Receive(*session, changed);
                EXPECT_EQ(r.Code, sameInput ? Sorvex_Ok : Sorvex_ErrTagMismatch)
                    << "header CRC " << c.headerCrc << ", byte " << i << " bit " << bit;
                ++(sameInput ? accepted : refused);
            }
        }
        EXPECT_GT(refused, 0) << c.headerCrc;
        if (c.bodyDigits >= 3) EXPECT_EQ(accepted, 0) << c.headerCrc;
    }
}

} // namespace
} // namespace sorvex_impl::test
