// SPDX-License-Identifier: Apache-2.0
// The primitives and compositions of both backends against published
// vectors: FIPS 180-4 (SHA-256), RFC 4231 (HMAC-SHA-256), RFC 5869 (HKDF),
// RFC 8439 (ChaCha20, Poly1305, ChaCha20-Poly1305).
#include "backend_table.h"
#include "fixtures/hardened_answers.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace sorvex_impl::test {
namespace {

using ByteVector = std::vector<std::uint8_t>;

// Reads two digits per byte, so "a806" gives A8 06. The bound is written i + 1 < size() so that an
// empty string gives an empty vector instead of wrapping size() - 1 around, and an odd last digit
// is dropped.
ByteVector Hex(std::string_view hex) {
    ByteVector out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<std::uint8_t>(std::stoul(std::string(hex.substr(i, 2)), nullptr, 16)));
    return out;
}
// The view made from a literal ends before its terminating NUL, so Text("abc") is 3 bytes and
// Text("") none.
ByteVector Text(std::string_view s) { return {s.begin(), s.end()}; }
// Parentheses matter: braces would ask for a two-element list of n and b instead of n copies of b.
ByteVector Repeat(std::uint8_t b, std::size_t n) { return ByteVector(n, b); }
// Consecutive values, taken modulo 256: Counting(0xb0, 80) runs from B0 to exactly FF, and one
// more byte would be 00.
ByteVector Counting(std::uint8_t from, std::size_t n) {
    ByteVector v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(from + i);
    return v;
}

// The parameter is a pointer to a backend's table, so each TEST_P below runs once per backend
// against the same expected bytes.
class Vectors : public ::testing::TestWithParam<const Backend*> {
protected:
    const Backend& B() const { return *GetParam(); }
};

TEST_P(Vectors, Sha256Fips180) {
    struct Case {
        ByteVector Message;
        const char* Digest;
    };
    // The lengths exercise the padding. The 56-byte message leaves no room for the 0x80 byte and
    // the 8-byte length in its 64-byte block (56 + 9 = 65), so a second block follows; the million
    // bytes are exactly 15625 blocks, so the padding takes a block of its own.
    const Case cases[] = {
        {Text("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {Text(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {Text("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {Repeat('a', 1000000), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const Case& c : cases) {
        // Sha256 gets a bare pointer without a length, so the vector must already hold the full 32
        // bytes.
        ByteVector digest(32);
        ASSERT_EQ(B().Sha256(Bytes(c.Message), digest.data()), Sorvex_Ok);
        EXPECT_EQ(digest, Hex(c.Digest)) << c.Message.size() << " bytes";
    }
}

TEST_P(Vectors, HmacSha256Rfc4231) {
    struct Case {
        const char* Name;
        ByteVector Key, Data;
        const char* Tag;
    };
    // Cases 6 and 7 have 131-byte keys, longer than SHA-256's 64-byte block, so HMAC replaces the
    // key by its digest first; the shorter keys are padded with zeros instead. Case 5 of the RFC
    // has a truncated tag, which the comparison of all 32 bytes below would not fit.
    const Case cases[] = {
        {"1", Repeat(0x0b, 20), Text("Hi There"), "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
        {"2", Text("Jefe"), Text("what do ya want for nothing?"),
         "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
        {"3", Repeat(0xaa, 20), Repeat(0xdd, 50), "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
        {"4", Counting(1, 25), Repeat(0xcd, 50), "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
        {"6", Repeat(0xaa, 131), Text("Test Using Larger Than Block-Size Key - Hash Key First"),
         "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
        {"7", Repeat(0xaa, 131),
         Text("This is a test using a larger than block-size key and a larger than block-size data. The key needs "
              "to be hashed before being used by the HMAC algorithm."),
         "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
    };
    for (const Case& c : cases) {
        ByteVector tag(32);
        ASSERT_EQ(B().Hmac(Bytes(c.Key), Bytes(c.Data), tag.data()), Sorvex_Ok) << "case " << c.Name;
        EXPECT_EQ(tag, Hex(c.Tag)) << "case " << c.Name;
    }
}

TEST_P(Vectors, HkdfSha256Rfc5869) {
    struct Case {
        const char* Name;
        // Rows are filled by position and all three share one type, so a swapped pair still
        // compiles. The order here is input key, salt, info, whereas the Hkdf call takes the salt
        // first.
        ByteVector Ikm, Salt, Info;
        const char* Okm;
    };
    const Case cases[] = {
        {"1", Repeat(0x0b, 22), Counting(0, 13), Counting(0xf0, 10),
         "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865"},
        {"2", Counting(0, 80), Counting(0x60, 80), Counting(0xb0, 80),
         "b11e398dc80327a1c8e7f78c596a49344f012eda2d4efad8a050cc4c19afa97c59045a99cac7827271cb41c65e590e09da3275600c2f0"
         "9b8367793a9aca3db71cc30c58179ec3e87c14c01d5c1f3434f1d87"},
        {"3", Repeat(0x0b, 22), {}, {},
         "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8"},
    };
    for (const Case& c : cases) {
        const ByteVector want = Hex(c.Okm);
        // The expected bytes set the requested length: 42 for cases 1 and 3, 82 for case 2. The
        // latter needs three 32-byte expansion blocks, with only 18 bytes used of the last.
        ByteVector okm(want.size());
        ASSERT_EQ(B().Hkdf(Bytes(c.Salt), Bytes(c.Ikm), Bytes(c.Info), MutableBytes(okm)), Sorvex_Ok)
            << "case " << c.Name;
        EXPECT_EQ(okm, want) << "case " << c.Name;
    }
    // Outside 1 .. 255 * 32 bytes there is no HKDF output.
    ByteVector tooLong(255 * 32 + 1);
    // HKDF numbers its output blocks with a single byte starting at 1, which caps the output at
    // 255 * 32 = 8160 bytes; this request is for 8161.
    EXPECT_EQ(B().Hkdf(Bytes(), Bytes(), Bytes(), MutableBytes(tooLong)), Sorvex_ErrTagCompute);
    // An empty output is refused with the same code as one that is too long.
    EXPECT_EQ(B().Hkdf(Bytes(), Bytes(), Bytes(), MutableBytes()), Sorvex_ErrTagCompute);
}

TEST_P(Vectors, ChaCha20Rfc8439) {
    const ByteVector zeroKey(32), zeroNonce(12);
    struct Case {
        const char* Name;
        ByteVector Key, Nonce;
        std::uint32_t Counter;
        ByteVector In;
        const char* Out;
    };
    // The first two rows encrypt 64 zero bytes, so their output is the bare keystream of blocks 0
    // and 1. The stream check after the loop picks them by index, so they must stay first and in
    // this order. The third row's 114 bytes end in a partial block of 50.
    const Case cases[] = {
        {"A.1 #1", zeroKey, zeroNonce, 0, ByteVector(64),
         "76b8e0ada0f13d90405d6ae55386bd28bdd219b8a08ded1aa836efcc8b770dc7da41597c5157488d7724e03fb8d84a376a43b8f41518a"
         "11cc387b669b2ee6586"},
        {"A.1 #2", zeroKey, zeroNonce, 1, ByteVector(64),
         "9f07e7be5551387a98ba977c732d080dcb0f29a048e3656912c6533e32ee7aed29b721769ce64e43d57133b074d839d531ed1f28510af"
         "b45ace10a1f4b794d6f"},
        {"2.4.2", Counting(0, 32), Hex("000000000000004a00000000"), 1,
         Text("Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the future, sunscreen "
              "would be it."),
         "6e2e359a2568f98041ba0728dd0d6981e97e7aec1d4360c20a27afccfd9fae0bf91b65c5524733ab8f593dabcd62b3571639d624e6515"
         "2ab8f530c359f0861d807ca0dbf500d6a6156a38e088a22b65e52bc514d16ccf806818ce91ab77937365af90bbf74a35be6b40b8eedf2"
         "785e42874d"},
    };
    for (const Case& c : cases) {
        ByteVector out(c.In.size());
        ASSERT_EQ(B().ChaCha20(c.Key.data(), c.Nonce.data(), c.Counter, Bytes(c.In), out.data()), Sorvex_Ok) << c.Name;
        EXPECT_EQ(out, Hex(c.Out)) << c.Name;
    }
    // The package stream is the same cipher, counter 0, nonce = sequence 0.
    ByteVector stream(128);
    // Passed by address as an array of one, matching the count of 1 in the call.
    const std::uint32_t sequence = 0;
    // The input vector is a temporary; it lives until the end of the full expression, so it is
    // still there while Crypt runs.
    ASSERT_EQ(B().Crypt(zeroKey.data(), &sequence, 1, Bytes(ByteVector(128)), stream.data()), Sorvex_Ok);
    // 128 zero bytes cover two blocks, so the counter has to advance from 0 to 1 within one call:
    // the expected stream is row 0's block followed by row 1's.
    ByteVector both = Hex(cases[0].Out);
    const ByteVector second = Hex(cases[1].Out);
    both.insert(both.end(), second.begin(), second.end());
    EXPECT_EQ(stream, both);
}

TEST_P(Vectors, Poly1305Rfc8439) {
    // A Poly1305 key is 32 bytes, 16 for the multiplier and 16 added at the end. The 34-byte
    // message makes two full blocks and a 2-byte tail.
    const ByteVector key = Hex("85d6be7857556d337f4452fe42d506a80103808afb0db2fd4abff6af4149f51b");
    ByteVector tag(16);
    ASSERT_EQ(B().Poly1305(key.data(), Bytes(Text("Cryptographic Forum Research Group")), tag.data()), Sorvex_Ok);
    EXPECT_EQ(tag, Hex("a8061dc1305136c6c22b8baf0c0127a9"));
}

TEST_P(Vectors, AeadRfc8439SealsAndOpens) {
    namespace fx = fixtures;
    // Declarators are initialised from left to right, so back can take its size from out.
    ByteVector out(fx::kAeadRfcPlaintext.size()), tag(16), back(out.size());
    ASSERT_EQ(B().AeadSeal(fx::kAeadRfcKey.data(), fx::kAeadRfcNonce.data(), Bytes(fx::kAeadRfcAad),
                           Bytes(fx::kAeadRfcPlaintext), out.data(), tag.data()),
              Sorvex_Ok);
    EXPECT_EQ(out, ByteVector(fx::kAeadRfcCiphertext.begin(), fx::kAeadRfcCiphertext.end()));
    EXPECT_EQ(tag, ByteVector(fx::kAeadRfcTag.begin(), fx::kAeadRfcTag.end()));
    // Opening starts from the published ciphertext and tag, not from what AeadSeal just produced,
    // so an error shared by both directions cannot cancel itself out.
    ASSERT_EQ(B().AeadOpen(fx::kAeadRfcKey.data(), fx::kAeadRfcNonce.data(), Bytes(fx::kAeadRfcAad),
                           Bytes(fx::kAeadRfcCiphertext), fx::kAeadRfcTag.data(), back.data()),
              Sorvex_Ok);
    EXPECT_EQ(back, ByteVector(fx::kAeadRfcPlaintext.begin(), fx::kAeadRfcPlaintext.end()));
}

// The name generator goes by index, so its order must follow that of Values; swapped entries would
// report results under the other backend's name.
INSTANTIATE_TEST_SUITE_P(Backends, Vectors, ::testing::Values(&OpenSslBackend(), &MbedTlsBackend()),
                         [](const auto& info) { return std::string(info.index == 0 ? "OpenSsl" : "MbedTls"); });

} // namespace
} // namespace sorvex_impl::test
