// SPDX-License-Identifier: Apache-2.0
// The package frame: CRC-32, the authentication text, the tag and the body
// cipher, against values computed independently of the library.
#include "crypto/hmac_key.h"
#include "fixtures/known_answers.h"
#include "package/crc32.h"
#include "package/frame.h"
#include "support/test_bytes.h"

#include <gtest/gtest.h>
#if defined(SORVEX_TEST_BACKEND_OPENSSL)
#include <openssl/evp.h>
#include <openssl/hmac.h>
#else
#include <mbedtls/md.h>
#endif

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace sorvex_impl {
namespace {

using fixtures::kAuthTextCases;
using fixtures::kCrcCases;

// The expected CRCs come from the fixtures, which anchors all three routines; the next test only
// compares them with one another and would pass if they shared a mistake.
TEST(Crc32, KnownValues) {
    for (const auto& c : kCrcCases) {
        SCOPED_TRACE(std::string(c.what));
        const Bytes data = c.data;
        EXPECT_EQ(Crc32(data), c.crc);
        EXPECT_EQ(Crc32Reference(data), c.crc);
        EXPECT_EQ(Crc32Sliced(data), c.crc);
    }
}

// Offsets 0 to 7 put the start of the view at each alignment modulo 8. Lengths go up one at a time
// to 40 and then by 97 (137, 234, up to 1204); as 97 is one more than a multiple of 8, the tail
// left after whole 8-byte blocks changes at each step.
TEST(Crc32, FastFormMatchesReferenceAtEveryLengthAndOffset) {
    const auto data = test::Pattern(1300, 9);
    for (std::size_t offset = 0; offset < 8; ++offset)
        for (std::size_t length = 0; offset + length <= data.size(); length += (length < 40 ? 1 : 97)) {
            const Bytes view(data.data() + offset, length);
            const std::uint32_t want = Crc32Reference(view);
            ASSERT_EQ(Crc32(view), want) << "offset " << offset << " length " << length;
            ASSERT_EQ(Crc32Sliced(view), want) << "offset " << offset << " length " << length;
        }
}

// Each case is checked in two stages, the text made from the two CRCs and then its HMAC under the
// fixture master key, so a failure shows which of the two went wrong.
TEST(AuthenticationInput, KnownCases) {
    for (const auto& c : kAuthTextCases) {
        SCOPED_TRACE(std::string(c.what));
        const auto input = AuthenticationInput(c.first_crc, c.second_crc);
        EXPECT_EQ(test::ToHex(input), test::ToHex(c.hmac_input));
        std::uint8_t tag[kTagSize];
        HmacKey hmac;
        ASSERT_EQ(HmacSetKey(hmac, Bytes(fixtures::kMasterKey)), Sorvex_Ok);
        ASSERT_EQ(HmacCompute(hmac, Bytes(input), tag), Sorvex_Ok);
        EXPECT_EQ(test::ToHex(tag, kTagSize), test::ToHex(c.tag));
    }
}

TEST(AuthenticationInput, MatchesPrintfForManyValues) {
    std::uint32_t x = 1;
    for (int i = 0; i < 20000; ++i) {
        x = x * 1664525u + 1013904223u;
        // Short numbers are forced in, since full 32-bit values rarely print few digits: a has at
        // most three digits at every third step, b at most two at every fifth. At i = 0, x is
        // 1015568748, so a = 748, b = 48 and the text is "74848", shorter than the input.
        const std::uint32_t a = (i % 3 == 0) ? x % 1000 : x;
        const std::uint32_t b = (i % 5 == 0) ? x % 100 : x ^ 0x5A5A5A5Au;
        // The zero fill matters for short texts: after "74848" the comparison goes on into zero
        // bytes, so AuthenticationInput has to pad with those. Two ten-digit numbers and the
        // terminator take 21 bytes, so nothing is cut off.
        char text[32] = {};
        std::snprintf(text, sizeof text, "%u%u", a, b);
        const auto input = AuthenticationInput(a, b);
        ASSERT_EQ(std::memcmp(input.data(), text, kAuthInputSize), 0) << a << " " << b;
    }
}

// The first 8 bytes of the printed text, by snprintf.
std::string PrintedInput(Bytes fixed, Bytes body) {
    char text[32] = {};
    std::snprintf(text, sizeof text, "%u%u", Crc32Reference(fixed), Crc32Reference(body));
    // Copying a range, not a C string, keeps the zero bytes after a short text, so the result has
    // kAuthInputSize characters in every case.
    return std::string(text, text + kAuthInputSize);
}

// HMAC-SHA-256 of the printed text's first 8 bytes, by the dependency's
// own one-shot HMAC and the byte-wise CRC.
std::array<std::uint8_t, kTagSize> ReferenceTag(const std::vector<std::uint8_t>& key, Bytes fixed, Bytes body) {
    const std::string text = PrintedInput(fixed, body);
    // Both backends write the full 32-byte SHA-256 digest here, so kTagSize must not be smaller.
    // The checks below are EXPECT because ASSERT cannot be used in a function that returns a
    // value.
    std::array<std::uint8_t, kTagSize> tag{};
#if defined(SORVEX_TEST_BACKEND_OPENSSL)
    unsigned int length = 0;
    EXPECT_NE(HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
                   reinterpret_cast<const unsigned char*>(text.data()), kAuthInputSize, tag.data(), &length),
              nullptr);
#else
    EXPECT_EQ(mbedtls_md_hmac(mbedtls_md_info_from_type(MBEDTLS_MD_SHA256), key.data(), key.size(),
                              reinterpret_cast<const unsigned char*>(text.data()), kAuthInputSize, tag.data()),
              0);
#endif
    return tag;
}

TEST(PackageTag, MatchesTheDigestLayersHmac) {
    const auto key = test::Pattern(32, 4);
    const auto fixed = test::Pattern(11, 5);
    const auto body = test::Pattern(700, 6);
    std::uint8_t ours[kTagSize];
    ASSERT_EQ(ComputePackageTag(key.data(), Bytes(fixed), Bytes(body), ours), Sorvex_Ok);
    EXPECT_EQ(test::ToHex(ours, kTagSize), test::ToHex(ReferenceTag(key, Bytes(fixed), Bytes(body))));
}

// The body's CRC is worked out only when the fixed part's CRC has fewer
// than eight digits: headers on both sides of that line, each with two
// bodies whose CRCs print differently where they can land in the input,
// give the tag of the whole printed text.
TEST(PackageTag, BodyCrcEntersExactlyWhenTheFixedCrcIsShort) {
    const auto key = test::Pattern(32, 4);
    const auto bodyA = test::Pattern(1200, 6);
    // The input holds eight characters: a six-digit CRC leaves room for two digits of the body's
    // CRC, a seven-digit one for a single digit, and eight or ten digits leave none.
    for (const std::size_t digits : {6u, 7u, 8u, 10u}) {
        SCOPED_TRACE(digits);
        // A data header whose sequence number gives a CRC of that many digits.
        std::vector<std::uint8_t> fixed = {0x24, 0x02, 0x00, 0x04, 0xB0, 0x00, 0x00, 0, 0, 0, 0};
        // The loop has no bound but does end: with the other bytes fixed, the last four map one to
        // one onto the CRC values. Six digits are the rarest case, 900000 of 2^32 values or about
        // one in 4800.
        for (std::uint32_t seq = 1;; ++seq) {
            StoreU32be(fixed.data() + 7, seq);
            if (std::to_string(Crc32Reference(Bytes(fixed))).size() == digits) break;
        }
        // A second body whose CRC's leading digit differs from the first's.
        auto bodyB = bodyA;
        // The leading digit has to differ because with a seven-digit header CRC it is the only
        // body digit in the input. Each try starts again from bodyA[600], so the bodies differ in
        // that one byte; flip starts at 1 because 0 would change nothing.
        for (std::uint8_t flip = 1; std::to_string(Crc32Reference(Bytes(bodyB)))[0] ==
                                    std::to_string(Crc32Reference(Bytes(bodyA)))[0];
             ++flip)
            bodyB[600] = static_cast<std::uint8_t>(bodyA[600] ^ flip);
        const bool inputsDiffer = PrintedInput(Bytes(fixed), Bytes(bodyA)) != PrintedInput(Bytes(fixed), Bytes(bodyB));
        // Confirms the setup from the printed texts alone, before the tags under test are
        // compared.
        ASSERT_EQ(inputsDiffer, digits < 8);

        std::uint8_t tagA[kTagSize];
        std::uint8_t tagB[kTagSize];
        ASSERT_EQ(ComputePackageTag(key.data(), Bytes(fixed), Bytes(bodyA), tagA), Sorvex_Ok);
        ASSERT_EQ(ComputePackageTag(key.data(), Bytes(fixed), Bytes(bodyB), tagB), Sorvex_Ok);
        EXPECT_EQ(test::ToHex(tagA, kTagSize), test::ToHex(ReferenceTag(key, Bytes(fixed), Bytes(bodyA))));
        EXPECT_EQ(test::ToHex(tagB, kTagSize), test::ToHex(ReferenceTag(key, Bytes(fixed), Bytes(bodyB))));
        // Under one key, equal inputs must give equal tags, so with eight or ten digits the tags
        // match although the bodies differ.
        EXPECT_EQ(std::memcmp(tagA, tagB, kTagSize) != 0, inputsDiffer);
    }
}

TEST(PackageTag, KnownDataPackageTag) {
    const auto& pkg = fixtures::kDataHello;
    const Bytes fixed(pkg.data(), kHeaderSize);
    // The body is what lies between the header and the trailing tag, and its CRC is taken over the
    // bytes as they stand in the package.
    const Bytes body(pkg.data() + kHeaderSize, pkg.size() - kHeaderSize - kTagSize);
    EXPECT_EQ(Crc32(fixed), fixtures::kDataHelloTrace.first_crc);
    EXPECT_EQ(Crc32(body), fixtures::kDataHelloTrace.second_crc);
    std::uint8_t tag[kTagSize];
    ASSERT_EQ(ComputePackageTag(fixtures::kMasterKey.data(), fixed, body, tag), Sorvex_Ok);
    EXPECT_EQ(test::ToHex(tag, kTagSize), test::ToHex(pkg.data() + pkg.size() - kTagSize, kTagSize));
}

// The second call passes out as both source and destination. It restores the plaintext only
// because the same key and sequence give the same keystream, which is XORed in again.
TEST(BodyCipher, KnownAnswerWithBlockCounterZero) {
    std::array<std::uint8_t, fixtures::kChaChaPlaintext.size()> out{};
    ASSERT_EQ(CryptPackageBody(fixtures::kChaChaKey.data(), fixtures::kChaChaSequence,
                               Bytes(fixtures::kChaChaPlaintext), out.data()),
              Sorvex_Ok);
    EXPECT_EQ(test::ToHex(out), test::ToHex(fixtures::kChaChaCiphertext));

    // Decryption is the same operation, also in place.
    ASSERT_EQ(CryptPackageBody(fixtures::kChaChaKey.data(), fixtures::kChaChaSequence, Bytes(out), out.data()),
              Sorvex_Ok);
    EXPECT_EQ(test::ToHex(out), test::ToHex(fixtures::kChaChaPlaintext));
}

TEST(BodyCipher, NonceHoldsTheSequenceLeastSignificantByteFirst) {
    // Sequence 1 and 0x01000000 differ only in which nonce byte holds the 1.
    const auto plain = test::Pattern(64, 7);
    // Key and plaintext are the same in both calls, so a difference in the output can come only
    // from the sequence.
    std::uint8_t a[64], b[64];
    ASSERT_EQ(CryptPackageBody(fixtures::kChaChaKey.data(), 1, Bytes(plain), a), Sorvex_Ok);
    ASSERT_EQ(CryptPackageBody(fixtures::kChaChaKey.data(), 0x01000000u, Bytes(plain), b), Sorvex_Ok);
    EXPECT_NE(std::memcmp(a, b, 64), 0);
}

TEST(Header, ExtensionBytesMoveEveryLaterField) {
    // E = 3: body length at 6..7, sequence at 10..13.
    const std::uint8_t input[] = {0x24, 2, 3, 0xA, 0xB, 0xC, 0x01, 0x02, 0, 0, 0x01, 0x02, 0x03, 0x04};
    ByteReader reader{Bytes(input)};
    auto header = ReadHeader(reader);
    ASSERT_TRUE(header);
    EXPECT_EQ(header->ExtLength, 3);
    // Both numbers are read most significant byte first. The 258 body bytes announced here are not
    // in the input, so ReadHeader does not ask for them.
    EXPECT_EQ(header->BodyLength, 0x0102);
    EXPECT_EQ(header->Sequence, 0x01020304u);
    EXPECT_EQ(reader.position(), 14u);
    // Every proper prefix must be refused, from empty to 13 bytes, where only the last sequence
    // byte is lacking. Each length gets a new reader, since reading moves the position.
    for (std::size_t n = 0; n < sizeof input; ++n) {
        ByteReader shortReader{Bytes(input, n)};
        EXPECT_FALSE(ReadHeader(shortReader)) << n;
    }
}

} // namespace
} // namespace sorvex_impl
