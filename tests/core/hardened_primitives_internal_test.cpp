// ChaCha20-Poly1305, HKDF-SHA-256, SHA-256 and multi-part HMAC against
// published vectors, and the properties the sealed data path relies on:
// a refused tag writes nothing, and every byte counts.
#include "core/aead.h"
#include "core/hmac.h"
#include "core/kdf.h"
#include "fixtures/hardened_answers.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

namespace sorvex {
namespace {

namespace fx = fixtures;

TEST(Aead, SealsTheRfc8439Vector) {
    std::vector<std::uint8_t> out(fx::kAeadRfcPlaintext.size());
    std::array<std::uint8_t, kAeadTagSize> tag{};
    ASSERT_TRUE(AeadSeal(fx::kAeadRfcKey.data(), fx::kAeadRfcNonce.data(), Bytes(fx::kAeadRfcAad),
                         Bytes(fx::kAeadRfcPlaintext), out.data(), tag.data()));
    EXPECT_EQ(out, std::vector<std::uint8_t>(fx::kAeadRfcCiphertext.begin(), fx::kAeadRfcCiphertext.end()));
    EXPECT_EQ(tag, fx::kAeadRfcTag);
}

TEST(Aead, SealsInPlace) {
    std::vector<std::uint8_t> buffer(fx::kAeadRfcPlaintext.begin(), fx::kAeadRfcPlaintext.end());
    std::array<std::uint8_t, kAeadTagSize> tag{};
    ASSERT_TRUE(AeadSeal(fx::kAeadRfcKey.data(), fx::kAeadRfcNonce.data(), Bytes(fx::kAeadRfcAad), Bytes(buffer),
                         buffer.data(), tag.data()));
    EXPECT_EQ(buffer, std::vector<std::uint8_t>(fx::kAeadRfcCiphertext.begin(), fx::kAeadRfcCiphertext.end()));
}

TEST(Aead, OpensTheRfc8439Vector) {
    ASSERT_TRUE(AeadVerify(fx::kAeadRfcKey.data(), fx::kAeadRfcNonce.data(), Bytes(fx::kAeadRfcAad),
                           Bytes(fx::kAeadRfcCiphertext), fx::kAeadRfcTag.data()));
    std::vector<std::uint8_t> out(fx::kAeadRfcCiphertext.size());
    ASSERT_TRUE(AeadDecrypt(fx::kAeadRfcKey.data(), fx::kAeadRfcNonce.data(), Bytes(fx::kAeadRfcCiphertext),
                            out.data()));
    EXPECT_EQ(out, std::vector<std::uint8_t>(fx::kAeadRfcPlaintext.begin(), fx::kAeadRfcPlaintext.end()));
}

// Every bit of the associated data, the ciphertext, the tag, the key and
// the nonce is covered.
TEST(Aead, RefusesEveryFlippedBit) {
    struct Inputs {
        std::vector<std::uint8_t> key, nonce, aad, ciphertext, tag;
    };
    const Inputs good{{fx::kAeadRfcKey.begin(), fx::kAeadRfcKey.end()},
                      {fx::kAeadRfcNonce.begin(), fx::kAeadRfcNonce.end()},
                      {fx::kAeadRfcAad.begin(), fx::kAeadRfcAad.end()},
                      {fx::kAeadRfcCiphertext.begin(), fx::kAeadRfcCiphertext.end()},
                      {fx::kAeadRfcTag.begin(), fx::kAeadRfcTag.end()}};
    for (auto member : {&Inputs::key, &Inputs::nonce, &Inputs::aad, &Inputs::ciphertext, &Inputs::tag}) {
        for (std::size_t bit = 0; bit < (good.*member).size() * 8; ++bit) {
            Inputs bad = good;
            (bad.*member)[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
            EXPECT_FALSE(AeadVerify(bad.key.data(), bad.nonce.data(), Bytes(bad.aad), Bytes(bad.ciphertext),
                                    bad.tag.data()))
                << "bit " << bit;
        }
    }
}

TEST(Aead, EmptyMessageAndEmptyAad) {
    std::array<std::uint8_t, kAeadTagSize> tag{};
    ASSERT_TRUE(AeadSeal(fx::kAeadRfcKey.data(), fx::kAeadRfcNonce.data(), Bytes(), Bytes(), nullptr, tag.data()));
    EXPECT_TRUE(AeadVerify(fx::kAeadRfcKey.data(), fx::kAeadRfcNonce.data(), Bytes(), Bytes(), tag.data()));
    EXPECT_TRUE(AeadDecrypt(fx::kAeadRfcKey.data(), fx::kAeadRfcNonce.data(), Bytes(), nullptr));
}

TEST(Hkdf, GivesTheRfc5869Output) {
    std::array<std::uint8_t, fx::kHkdfRfcOkm.size()> okm{};
    ASSERT_TRUE(HkdfSha256(Bytes(fx::kHkdfRfcSalt), Bytes(fx::kHkdfRfcIkm), Bytes(fx::kHkdfRfcInfo), MutableBytes(okm)));
    EXPECT_EQ(okm, fx::kHkdfRfcOkm);
}

TEST(Hkdf, GivesTheProfileKeysOfTheReference) {
    constexpr std::string_view offer = "sorvex hardened 1 offer mac";
    Key key{};
    ASSERT_TRUE(HkdfSha256(Bytes(), Bytes(fx::kMasterKey),
                           Bytes(reinterpret_cast<const std::uint8_t*>(offer.data()), offer.size()), MutableBytes(key)));
    EXPECT_EQ(key, fx::kHardenedOfferMacKey);
}

TEST(Sha256, HashesInPartsAsWhole) {
    const Bytes request(fx::kHardenedOfferRequest);
    std::array<std::uint8_t, kDigestSize> whole{}, parts{};
    ASSERT_TRUE(Sha256({request}, whole.data()));
    ASSERT_TRUE(Sha256({request.first(7), request.subspan(7)}, parts.data()));
    EXPECT_EQ(whole, fx::kHardenedRequestHash);
    EXPECT_EQ(parts, fx::kHardenedRequestHash);
}

TEST(Hmac, PartsGiveTheMacOfTheConcatenation) {
    HmacKey hmac;
    ASSERT_TRUE(HmacSetKey(hmac, Bytes(fx::kHardenedOfferMacKey)));
    const Bytes request(fx::kHardenedOfferRequest);
    std::array<std::uint8_t, kTagSize> mac{};
    // The offer MAC covers everything but its own field (21..52) and the base tag.
    ASSERT_TRUE(HmacComputeParts(hmac, {request.first(21), request.subspan(53, request.size() - 53 - 32)}, mac.data()));
    EXPECT_EQ(mac, fx::kHardenedOfferMac);
}

} // namespace
} // namespace sorvex
