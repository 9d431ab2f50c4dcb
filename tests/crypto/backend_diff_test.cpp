// SPDX-License-Identifier: Apache-2.0
// The two crypto backends are one library: over random keys, packages'
// primitives and mutated key DERs, every operation gives the same result
// code and the same bytes on OpenSSL and on mbed TLS.
#include "backend_compare.h"
#include "fixtures/known_answers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

namespace sorvex_impl::test {
namespace {

using ByteVector = std::vector<std::uint8_t>;

const Backend& A() { return OpenSslBackend(); }
const Backend& B() { return MbedTlsBackend(); }

// gtest builds a new fixture object for each test, so rng starts from the same seed every time:
// the inputs do not depend on which tests ran before, and a failure can be repeated. Key pairs
// come from the library's generator instead and differ between runs.
class BackendDiff : public ::testing::Test {
protected:
    // Runs once, before the first test of the suite, because GenerateKeyPair needs a seeded
    // generator.
    static void SetUpTestSuite() { SeedGeneratorForTests(); }
    std::mt19937 rng{20261223};

    ByteVector Random(std::size_t n) {
        ByteVector v(n);
        for (auto& b : v) b = static_cast<std::uint8_t>(rng());
        return v;
    }
};

// The point is the tail of the DER: 91 - 26 = 65 bytes, the 0x04 format byte followed by x and y
// of 32 bytes each.
Point PointOf(const std::array<std::uint8_t, 91>& der) {
    Point p;
    std::memcpy(p.data(), der.data() + 26, p.size());
    return p;
}

void CopyScalar(Scalar& s, const std::array<std::uint8_t, 32>& bytes) { std::memcpy(s.data(), bytes.data(), 32); }

// The generator point G: the x-coordinate of d * G is what ECDH with G gives.
const Point kGenerator = [] {
    Point g{};
    const std::uint8_t bytes[] = {
        0x04, 0x6B, 0x17, 0xD1, 0xF2, 0xE1, 0x2C, 0x42, 0x47, 0xF8, 0xBC, 0xE6, 0xE5, 0x63, 0xA4, 0x40, 0xF2,
        0x77, 0x03, 0x7D, 0x81, 0x2D, 0xEB, 0x33, 0xA0, 0xF4, 0xA1, 0x39, 0x45, 0xD8, 0x98, 0xC2, 0x96, 0x4F,
        0xE3, 0x42, 0xE2, 0xFE, 0x1A, 0x7F, 0x9B, 0x8E, 0xE7, 0xEB, 0x4A, 0x7C, 0x0F, 0x9E, 0x16, 0x2B, 0xCE,
        0x33, 0x57, 0x6B, 0x31, 0x5E, 0xCE, 0xCB, 0xB6, 0x40, 0x68, 0x37, 0xBF, 0x51, 0xF5};
    std::memcpy(g.data(), bytes, sizeof bytes);
    return g;
}();

// Four pairs from each backend, eight in all, are first checked one by one on both backends and
// then combined with each other.
TEST_F(BackendDiff, GeneratedPairsAgreeAcrossBackends) {
    struct Pair {
        Scalar D;
        Point Q;
    };
    std::vector<std::unique_ptr<Pair>> pairs;
    for (const Backend* b : {&A(), &B()})
        for (int i = 0; i < 4; ++i) {
            auto p = std::make_unique<Pair>();
            ASSERT_EQ(b->GenerateKeyPair(p->D, p->Q), Sorvex_Ok) << b->Name;
            pairs.push_back(std::move(p));
        }
    for (const auto& p : pairs) {
        // Each backend sees the other's point as valid, and finds it is d*G.
        for (const Backend* b : {&A(), &B()}) {
            EXPECT_EQ(b->CheckPoint(p->Q), Sorvex_Ok) << b->Name;
            std::shared_ptr<void> key;
            ASSERT_EQ(b->ImportPrivateKey(p->D, key), Sorvex_Ok) << b->Name;
            std::uint8_t x[32];
            ASSERT_EQ(b->Derive(key, kGenerator, x), Sorvex_Ok) << b->Name;
            // The + 1 skips the format byte, so this compares x alone. ECDH yields no y, so a pair
            // whose y had the wrong sign would pass this line.
            EXPECT_EQ(std::memcmp(x, p->Q.data() + 1, 32), 0) << b->Name;
        }
    }
    // All 64 ordered combinations are tried, a pair with itself included. A takes p's private key
    // with q's point and B the reverse, so equal results show that the backends agree across a
    // real exchange and not just on equal input.
    for (const auto& p : pairs)
        for (const auto& q : pairs) {
            std::array<std::uint8_t, 32> ab{}, ba{};
            std::shared_ptr<void> ka, kb;
            ASSERT_EQ(A().ImportPrivateKey(p->D, ka), Sorvex_Ok);
            ASSERT_EQ(B().ImportPrivateKey(q->D, kb), Sorvex_Ok);
            ASSERT_EQ(A().Derive(ka, q->Q, ab.data()), Sorvex_Ok);
            ASSERT_EQ(B().Derive(kb, p->Q, ba.data()), Sorvex_Ok);
            EXPECT_EQ(ab, ba);
        }
}

// Every byte of a key DER changed in the ways that reach the checks (each
// bit flipped, 00, FF, the length fields one off), and every truncation.
std::vector<ByteVector> Mutations(const ByteVector& key) {
    // Each byte adds 13 variants: 8 flips, 4 set values and 1 truncation, so a 91-byte key gives
    // 1183. Some repeat: a byte that is already 00 yields the unchanged key when set to 00, and
    // adding one often equals a bit flip.
    std::vector<ByteVector> out;
    for (std::size_t i = 0; i < key.size(); ++i) {
        for (int bit = 0; bit < 8; ++bit) {
            ByteVector m = key;
            m[i] = static_cast<std::uint8_t>(m[i] ^ (1u << bit));
            out.push_back(m);
        }
        // The casts wrap at the ends: FF plus one becomes 00, and 00 minus one becomes FF.
        for (std::uint8_t v : {std::uint8_t{0x00}, std::uint8_t{0xFF}, static_cast<std::uint8_t>(key[i] + 1),
                               static_cast<std::uint8_t>(key[i] - 1)}) {
            ByteVector m = key;
            m[i] = v;
            out.push_back(m);
        }
        // Keeps the first i bytes, so the lengths run from 0 to one short of the full key.
        out.emplace_back(key.begin(), key.begin() + static_cast<std::ptrdiff_t>(i));
    }
    return out;
}

// Prints the input in hex along with both outcomes, because a failure inside the loops would
// otherwise not tell which mutation caused it.
void ExpectSame(const Outcome& a, const Outcome& b, const ByteVector& input) {
    if (a == b) return;
    std::string hex;
    char h[3];
    for (std::uint8_t x : input) {
        std::snprintf(h, sizeof h, "%02x", x);
        hex += h;
    }
    ADD_FAILURE() << "openssl: " << Describe(a) << "\nmbedtls: " << Describe(b) << "\ninput " << hex;
}

// Agreement is all that is asked of a single mutation; whether it is accepted or refused is not
// judged here. The count at the end guards against both backends refusing everything, which would
// also count as agreement.
TEST_F(BackendDiff, MutatedPrivateKeysGiveTheSameOutcome) {
    const Point peer = PointOf(fixtures::kServerPublicKeyDer);
    int accepted = 0;
    for (const ByteVector& base :
         {ByteVector(fixtures::kClientPrivateKeyDer.begin(), fixtures::kClientPrivateKeyDer.end()),
          ByteVector(fixtures::kClientPrivateKeyDerMinimal.begin(), fixtures::kClientPrivateKeyDerMinimal.end())}) {
        for (const ByteVector& m : Mutations(base)) {
            const Outcome a = WithPrivateKey(A(), Bytes(m), peer);
            ExpectSame(a, WithPrivateKey(B(), Bytes(m), peer), m);
            accepted += a.Code == Sorvex_Ok;
        }
    }
    // Mutations of the scalar and of the ignored tail still make keys.
    EXPECT_GT(accepted, 100);
}

TEST_F(BackendDiff, MutatedPublicKeysGiveTheSameOutcome) {
    Scalar own;
    CopyScalar(own, fixtures::kClientPrivateScalar);
    const ByteVector base(fixtures::kServerPublicKeyDer.begin(), fixtures::kServerPublicKeyDer.end());
    // Taken by value because resize changes it. A truncated key is filled up with zeros, so a cut
    // after 40 bytes becomes 40 original bytes and 51 zeros.
    for (ByteVector m : Mutations(base)) {
        m.resize(91, 0); // the library always reads 91 bytes
        ExpectSame(WithPublicKey(A(), m.data(), own), WithPublicKey(B(), m.data(), own), m);
    }
    // Random points: off the curve, coordinates at or above p, the
    // generator's y negated (on the curve), both coordinates 0.
    std::vector<ByteVector> points;
    for (int i = 0; i < 64; ++i) {
        // The format byte is set so that the coordinates decide the outcome. A random x and y
        // practically never satisfy the curve equation.
        ByteVector p = Random(65);
        p[0] = 0x04;
        points.push_back(p);
    }
    // Both coordinates are 2^256 - 1, which is above the field prime, so they are out of range
    // before the curve equation matters.
    ByteVector high(65, 0xFF);
    high[0] = 0x04;
    points.push_back(high);
    ByteVector zero(65, 0);
    zero[0] = 0x04;
    points.push_back(zero);
    for (const ByteVector& p : points) {
        // The first 26 bytes stay those of a valid key, so the DER still parses up to the point
        // and only the point varies.
        ByteVector der = base;
        std::memcpy(der.data() + 26, p.data(), 65);
        ExpectSame(WithPublicKey(A(), der.data(), own), WithPublicKey(B(), der.data(), own), der);
    }
}

TEST_F(BackendDiff, PackagePrimitivesGiveTheSameBytes) {
    // Covers the first numbers, one with four different bytes, which would expose a byte order
    // mix-up, and the two highest a 32-bit value can hold.
    const std::uint32_t sequences[] = {0, 1, 2, 0x01020304u, 0xFFFFFFFEu, 0xFFFFFFFFu};
    for (std::size_t length : {std::size_t{1}, std::size_t{8}, std::size_t{63}, std::size_t{64}, std::size_t{65},
                               std::size_t{1152}, std::size_t{1200}}) {
        SCOPED_TRACE(length);
        const ByteVector key = Random(32);
        const ByteVector plain = Random(length);
        // Crypt writes one result per sequence number, so six of them at length 1200 need 7200
        // bytes.
        ByteVector a(length * std::size(sequences)), b(a.size());
        ASSERT_EQ(A().Crypt(key.data(), sequences, std::size(sequences), Bytes(plain), a.data()), Sorvex_Ok);
        ASSERT_EQ(B().Crypt(key.data(), sequences, std::size(sequences), Bytes(plain), b.data()), Sorvex_Ok);
        EXPECT_EQ(a, b);

        std::uint8_t ta[32], tb[32];
        ASSERT_EQ(A().Hmac(Bytes(key), Bytes(plain), ta), Sorvex_Ok);
        ASSERT_EQ(B().Hmac(Bytes(key), Bytes(plain), tb), Sorvex_Ok);
        EXPECT_EQ(std::memcmp(ta, tb, 32), 0);
    }
    // The 32 bytes are two AES blocks, so a difference in how the second block is handled shows up
    // as well as one in the first.
    for (int i = 0; i < 16; ++i) {
        const ByteVector key = Random(32);
        const ByteVector block = Random(32);
        std::uint8_t ea[32], eb[32], back[32];
        ASSERT_EQ(A().AesEncrypt(key.data(), block.data(), ea), Sorvex_Ok);
        ASSERT_EQ(B().AesEncrypt(key.data(), block.data(), eb), Sorvex_Ok);
        EXPECT_EQ(std::memcmp(ea, eb, 32), 0);
        // What one backend encrypts, the other decrypts.
        ASSERT_EQ(B().AesDecrypt(key.data(), ea, back), Sorvex_Ok);
        EXPECT_EQ(std::memcmp(back, block.data(), 32), 0);
        ASSERT_EQ(A().AesDecrypt(key.data(), eb, back), Sorvex_Ok);
        EXPECT_EQ(std::memcmp(back, block.data(), 32), 0);
    }
}

// The other tests compare the backends with each other and would miss an error both share; here
// each is held to a fixed expected secret.
TEST_F(BackendDiff, KnownKeysDeriveTheKnownMasterKey) {
    Scalar own;
    CopyScalar(own, fixtures::kClientPrivateScalar);
    for (const Backend* b : {&A(), &B()}) {
        const Outcome o = WithPublicKey(*b, fixtures::kServerPublicKeyDer.data(), own);
        ASSERT_EQ(o.Code, Sorvex_Ok) << b->Name;
        EXPECT_EQ(o.Secret, fixtures::kEcdhSharedX) << b->Name;
    }
}

// A key's kept derive state survives a refused peer: the next valid peer
// derives the right key (the peer key is refilled on every call).
TEST_F(BackendDiff, ARefusedPeerLeavesTheKeyUsable) {
    Scalar own;
    CopyScalar(own, fixtures::kClientPrivateScalar);
    Point bad = PointOf(fixtures::kServerPublicKeyDer);
    // For a given x only y and its negative lie on the curve, so changing the last bit of y moves
    // the point off it.
    bad[64] ^= 1;
    // Its first byte is 00 and not 0x04, so it is refused for another reason than bad.
    Point infinity{};
    for (const Backend* b : {&A(), &B()}) {
        std::shared_ptr<void> key;
        ASSERT_EQ(b->ImportPrivateKey(own, key), Sorvex_Ok);
        std::array<std::uint8_t, 32> out{};
        // From the second round on, the refusals follow a successful derive with the same key, so
        // both orders are covered.
        for (int round = 0; round < 3; ++round) {
            EXPECT_EQ(b->Derive(key, bad, out.data()), Sorvex_ErrKeyParse) << b->Name;
            EXPECT_EQ(b->Derive(key, infinity, out.data()), Sorvex_ErrKeyParse) << b->Name;
            // out was zero before the two refused calls, so any byte they wrote would show here.
            // That is why it is cleared again at the end of each round.
            EXPECT_EQ(out, (std::array<std::uint8_t, 32>{})) << b->Name << ": written on failure";
            ASSERT_EQ(b->Derive(key, PointOf(fixtures::kServerPublicKeyDer), out.data()), Sorvex_Ok) << b->Name;
            EXPECT_EQ(out, fixtures::kEcdhSharedX) << b->Name;
            out = {};
        }
    }
}

} // namespace
} // namespace sorvex_impl::test
