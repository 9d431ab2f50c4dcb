// SPDX-License-Identifier: Apache-2.0
// The compositions written above the backends (ChaCha20-Poly1305, HMAC,
// HKDF) and SHA-256, swept over lengths on both backends and compared with
// the dependencies' own implementations of the same algorithms (OpenSSL's
// chacha20-poly1305 AEAD, mbed TLS's chachapoly, HMAC and HKDF), which
// share no code with them: a slip in the padding, a length field or a
// block boundary shows on every length it touches.
#include "backend_table.h"

#include <gtest/gtest.h>

#include <mbedtls/chacha20.h>
#include <mbedtls/chachapoly.h>
#include <mbedtls/hkdf.h>
#include <mbedtls/md.h>
#include <mbedtls/sha256.h>
#include <openssl/evp.h>

#include <random>
#include <string>
#include <vector>

namespace sorvex_impl::test {
namespace {

using ByteVector = std::vector<std::uint8_t>;

ByteVector Random(std::mt19937& rng, std::size_t n) {
    ByteVector v(n);
    for (auto& b : v) b = static_cast<std::uint8_t>(rng());
    return v;
}

// OpenSSL's own AEAD.
bool ReferenceSeal(const ByteVector& key, const ByteVector& nonce, Bytes aad, Bytes text, ByteVector& out,
                   ByteVector& tag) {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int n = 0;
    out.assign(text.size(), 0);
    tag.assign(16, 0);
    bool ok = ctx != nullptr && EVP_EncryptInit_ex2(ctx, EVP_chacha20_poly1305(), key.data(), nonce.data(), nullptr) == 1 &&
              (aad.empty() || EVP_EncryptUpdate(ctx, nullptr, &n, aad.data(), static_cast<int>(aad.size())) == 1) &&
              (text.empty() ||
               EVP_EncryptUpdate(ctx, out.data(), &n, text.data(), static_cast<int>(text.size())) == 1) &&
              EVP_EncryptFinal_ex(ctx, out.data() + text.size(), &n) == 1 &&
              EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_GET_TAG, 16, tag.data()) == 1;
    EVP_CIPHER_CTX_free(ctx);
    return ok;
}

// mbed TLS's own AEAD.
bool OtherReferenceSeal(const ByteVector& key, const ByteVector& nonce, Bytes aad, Bytes text, ByteVector& out,
                        ByteVector& tag) {
    mbedtls_chachapoly_context ctx;
    mbedtls_chachapoly_init(&ctx);
    out.assign(text.size(), 0);
    tag.assign(16, 0);
    const bool ok = mbedtls_chachapoly_setkey(&ctx, key.data()) == 0 &&
                    mbedtls_chachapoly_encrypt_and_tag(&ctx, text.size(), nonce.data(), aad.data(), aad.size(),
                                                       text.data(), out.data(), tag.data()) == 0;
    mbedtls_chachapoly_free(&ctx);
    return ok;
}

struct SweepCase {
    const Backend* Side;
    std::size_t AadLength;
};

class AeadSweep : public ::testing::TestWithParam<SweepCase> {};

// Every text length 0-300, and lengths on both sides of the first 1280
// bytes (which go through the stream with the one-time key's block), with
// this length of associated data: the seal equals both references; what
// the reference sealed opens; a flipped tag bit or text bit is refused.
TEST_P(AeadSweep, EqualsTheReferencesAtEveryTextLength) {
    const Backend& b = *GetParam().Side;
    std::mt19937 rng(static_cast<unsigned>(1000 + GetParam().AadLength));
    const ByteVector key = Random(rng, 32), nonce = Random(rng, 12);
    const ByteVector aad = Random(rng, GetParam().AadLength);
    std::vector<std::size_t> lengths;
    for (std::size_t length = 0; length <= 300; ++length) lengths.push_back(length);
    for (std::size_t length : {1200u, 1216u, 1263u, 1264u, 1265u, 1279u, 1280u, 1281u, 1295u, 1344u, 2600u})
        lengths.push_back(length);
    const ByteVector all = Random(rng, lengths.back());
    int mismatches = 0;
    for (std::size_t length : lengths) {
        if (mismatches >= 8) break;
        const Bytes text(all.data(), length);
        ByteVector out(length), tag(16), want, wantTag, other, otherTag;
        ASSERT_TRUE(ReferenceSeal(key, nonce, Bytes(aad), text, want, wantTag));
        ASSERT_TRUE(OtherReferenceSeal(key, nonce, Bytes(aad), text, other, otherTag));
        ASSERT_EQ(want, other);
        ASSERT_EQ(wantTag, otherTag);
        ASSERT_EQ(b.AeadSeal(key.data(), nonce.data(), Bytes(aad), text, out.data(), tag.data()), Sorvex_Ok);
        if (out != want || tag != wantTag) {
            ++mismatches;
            ADD_FAILURE() << b.Name << ": sealed differently, text " << length << " B, aad " << aad.size() << " B";
            continue;
        }
        // A state that sealed another message first seals the same bytes.
        ByteVector again(length), againTag(16);
        ASSERT_EQ(b.AeadSealAfter(key.data(), nonce.data(), Bytes(aad), Bytes(all.data(), (length * 7) % 1301), text,
                                  again.data(), againTag.data()),
                  Sorvex_Ok);
        EXPECT_EQ(again, want) << length;
        EXPECT_EQ(againTag, wantTag) << length;
        ByteVector back(length, 0xEE);
        EXPECT_EQ(b.AeadOpen(key.data(), nonce.data(), Bytes(aad), Bytes(want), wantTag.data(), back.data()), Sorvex_Ok);
        EXPECT_EQ(ByteVector(back.begin(), back.end()), ByteVector(text.begin(), text.end()));
        ByteVector badTag = wantTag;
        badTag[length % 16] ^= static_cast<std::uint8_t>(1u << (length % 8));
        ByteVector untouched(length, 0xEE);
        EXPECT_EQ(b.AeadOpen(key.data(), nonce.data(), Bytes(aad), Bytes(want), badTag.data(), untouched.data()),
                  Sorvex_ErrTagMismatch);
        EXPECT_EQ(untouched, ByteVector(length, 0xEE)) << "written before the tag was checked";
        if (length > 0) {
            ByteVector badText = want;
            badText[length - 1] ^= 0x80;
            EXPECT_EQ(b.AeadOpen(key.data(), nonce.data(), Bytes(aad), Bytes(badText), wantTag.data(), back.data()),
                      Sorvex_ErrTagMismatch);
        }
    }
}

std::vector<SweepCase> SweepCases() {
    std::vector<SweepCase> cases;
    for (const Backend* b : {&OpenSslBackend(), &MbedTlsBackend()})
        for (std::size_t aad = 0; aad <= 80; ++aad) cases.push_back({b, aad});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Lengths, AeadSweep, ::testing::ValuesIn(SweepCases()), [](const auto& info) {
    return std::string(info.param.Side == &OpenSslBackend() ? "OpenSsl" : "MbedTls") + "Aad" +
           std::to_string(info.param.AadLength);
});

class StreamSweep : public ::testing::TestWithParam<const Backend*> {};

// The package stream at every body length 0-300 and on both sides of the
// 1280 bytes that go through it as whole blocks from a copy, several
// packages on one keyed state: both backends give mbed TLS's own ChaCha20
// bytes (block counter 0, the sequence number least significant byte
// first in the nonce).
TEST_P(StreamSweep, EqualsTheReferenceAtEveryBodyLength) {
    const Backend& b = *GetParam();
    std::mt19937 rng(977);
    const ByteVector key = Random(rng, 32);
    std::vector<std::size_t> lengths;
    for (std::size_t length = 0; length <= 300; ++length) lengths.push_back(length);
    for (std::size_t length : {1200u, 1216u, 1279u, 1280u, 1281u, 1300u, 2600u}) lengths.push_back(length);
    const ByteVector all = Random(rng, lengths.back());
    const std::uint32_t sequences[] = {2, 0x01020304u, 0xFFFFFFFFu};
    int mismatches = 0;
    for (std::size_t length : lengths) {
        const Bytes text(all.data(), length);
        ByteVector out(length * std::size(sequences)), want(out.size());
        ASSERT_EQ(b.Crypt(key.data(), sequences, std::size(sequences), text, out.data()), Sorvex_Ok);
        for (std::size_t i = 0; i < std::size(sequences); ++i) {
            std::uint8_t nonce[12] = {};
            StoreU32le(nonce, sequences[i]);
            ASSERT_EQ(mbedtls_chacha20_crypt(key.data(), nonce, 0, length, text.data(), want.data() + i * length), 0);
        }
        if (out != want && ++mismatches < 8) ADD_FAILURE() << b.Name << ": stream of " << length << " B";
    }
    EXPECT_EQ(mismatches, 0);
}

INSTANTIATE_TEST_SUITE_P(Backends, StreamSweep, ::testing::Values(&OpenSslBackend(), &MbedTlsBackend()),
                         [](const auto& info) { return std::string(info.index == 0 ? "OpenSsl" : "MbedTls"); });

class DigestSweep : public ::testing::TestWithParam<const Backend*> {};

// SHA-256 at every length 0-300, HMAC with keys around the block size at
// every message length 0-300, HKDF over salt, input and output lengths:
// both backends give the bytes mbed TLS's own functions give.
TEST_P(DigestSweep, EqualTheReferences) {
    const Backend& b = *GetParam();
    std::mt19937 rng(4231);
    const ByteVector all = Random(rng, 300);
    const mbedtls_md_info_t* md = mbedtls_md_info_from_type(MBEDTLS_MD_SHA256);
    ASSERT_NE(md, nullptr);
    int mismatches = 0;
    for (std::size_t length = 0; length <= 300; ++length) {
        const Bytes message(all.data(), length);
        ByteVector digest(32), want(32);
        ASSERT_EQ(b.Sha256(message, digest.data()), Sorvex_Ok);
        ASSERT_EQ(mbedtls_sha256_ret(message.data(), length, want.data(), 0), 0);
        if (digest != want && ++mismatches < 8) ADD_FAILURE() << b.Name << ": SHA-256 of " << length << " B";
        for (std::size_t keyLength : {0, 1, 31, 32, 33, 63, 64, 65, 131}) {
            const ByteVector key = Random(rng, keyLength);
            ByteVector tag(32), wantTag(32);
            ASSERT_EQ(b.Hmac(Bytes(key), message, tag.data()), Sorvex_Ok);
            ASSERT_EQ(mbedtls_md_hmac(md, key.data(), key.size(), message.data(), length, wantTag.data()), 0);
            if (tag != wantTag && ++mismatches < 8)
                ADD_FAILURE() << b.Name << ": HMAC with a " << keyLength << " B key over " << length << " B";
        }
    }
    for (std::size_t saltLength : {0, 13, 32, 64, 80})
        for (std::size_t ikmLength : {0, 22, 32, 64, 80})
            for (std::size_t outLength : {1, 31, 32, 33, 64, 82, 255}) {
                const ByteVector salt = Random(rng, saltLength), ikm = Random(rng, ikmLength);
                const ByteVector info = Random(rng, outLength % 40);
                ByteVector okm(outLength), want(outLength);
                ASSERT_EQ(b.Hkdf(Bytes(salt), Bytes(ikm), Bytes(info), MutableBytes(okm)), Sorvex_Ok);
                ASSERT_EQ(mbedtls_hkdf(md, salt.data(), salt.size(), ikm.data(), ikm.size(), info.data(), info.size(),
                                       want.data(), want.size()),
                          0);
                if (okm != want && ++mismatches < 8)
                    ADD_FAILURE() << b.Name << ": HKDF salt " << saltLength << " ikm " << ikmLength << " out "
                                  << outLength;
            }
    EXPECT_EQ(mismatches, 0);
}

INSTANTIATE_TEST_SUITE_P(Backends, DigestSweep, ::testing::Values(&OpenSslBackend(), &MbedTlsBackend()),
                         [](const auto& info) { return std::string(info.index == 0 ? "OpenSsl" : "MbedTls"); });

} // namespace
} // namespace sorvex_impl::test
