// SPDX-License-Identifier: Apache-2.0
// Master key agreement through the exports: both derivations against
// answers computed with OpenSSL and against each other, every way a key can
// be unusable, and the order in which the failures are reported.
#include "fixtures/known_answers.h"
#include "support/api_helpers.h"

#include <gtest/gtest.h>

#include <optional>

namespace sorvex_impl::test {
namespace {

using fixtures::kClientPublicKeyDer;
using fixtures::kEcdhSharedX;
using fixtures::kServerPublicKeyDer;

constexpr std::uint32_t kServerKeyId = 2;

// The P-256 SubjectPublicKeyInfo header up to the point.
const std::string kP256SpkiHead = "3059301306072a8648ce3d020106082a8648ce3d03010703420004";
const std::string kP256PrivateParams = "a00a06082a8648ce3d030107";
// Scalar i of RFC 5903 8.1, also valid on secp256k1.
const std::string kScalarI = "c88f01f510d9ac3f70a292daa2316de544e9aab8afe84049c62a9c57862d1433";

// The bytes of hex, cut or padded with zero bytes to 91.
PublicKeyBytes Key91(const std::string& hex) {
    ByteVector bytes = FromHex(hex);
    bytes.resize(SORVEX_PUBLIC_KEY_SIZE, 0);
    PublicKeyBytes key{};
    std::copy(bytes.begin(), bytes.end(), key.begin());
    return key;
}

PublicKeyBytes WithByte(PublicKeyBytes key, std::size_t at, std::uint8_t value) {
    key[at] = value;
    return key;
}

ByteVector ToVector(const auto& c) { return ByteVector(c.begin(), c.end()); }

// A scalar 311 whose shared x with the RFC client key is below 2^248 (found
// with integer P-256 arithmetic, confirmed by openssl pkeyutl -derive).
const ByteVector kSmallXPrivateKey = FromHex(
    "30770201010420" "0000000000000000000000000000000000000000000000000000000000000137" +
    std::string("a00a06082a8648ce3d030107a14403420004") +
    "b27173911c0025f9cae5391a2bae96c4e77de6dfa8c487f44f5f7b8944247ecf"
    "52cbbc5ed3b99d62dc4fd6939384e2806aedc4606e8f899990d017c909870c48");
const PublicKeyBytes kSmallXPublicKey = Key91(kP256SpkiHead +
                                              "b27173911c0025f9cae5391a2bae96c4e77de6dfa8c487f44f5f7b8944247ecf"
                                              "52cbbc5ed3b99d62dc4fd6939384e2806aedc4606e8f899990d017c909870c48");
const ByteVector kSmallXShared = FromHex("0046ca4f92457c842b7992451c88fe61e833773a46384393b8346a280b2358aa");

// Installs privateKey as the own key (with a public key that no derivation
// reads) and under kServerKeyId.
void InstallBoth(const ByteVector& privateKey) {
    const auto length = static_cast<std::uint32_t>(privateKey.size());
    ASSERT_EQ(Sorvex_SetPBKeyAndPRKey(kClientPublicKeyDer.data(), 91, privateKey.data(), length), Sorvex_Ok);
    Sorvex_SrvSetPBKeyAndPRKey(kServerKeyId, kServerPublicKeyDer.data(), 91, privateKey.data(), length);
}

// Runs both derivations with the same private key and peer; each must give
// want, and write the output on success only.
void ExpectBothSides(const PublicKeyBytes& peer, std::uint32_t want, const std::optional<ByteVector>& master) {
    for (bool server : {false, true}) {
        SCOPED_TRACE(server ? "server side" : "client side");
        KeyBytes out = FilledKey(0xA5);
        const std::uint32_t got = server ? Sorvex_SrvGenerateMasterKey(kServerKeyId, peer.data(), out.data())
                                         : Sorvex_GenerateMasterKey(peer.data(), out.data());
        EXPECT_EQ(got, want);
        if (want != Sorvex_Ok) {
            EXPECT_EQ(out, FilledKey(0xA5)) << "output written on failure";
        } else if (master) {
            EXPECT_EQ(ToHex(out), ToHex(*master));
        }
    }
}

// ---- Known answers

struct KnownAnswer {
    const char* what;
    ByteVector PrivateKey;
    PublicKeyBytes Peer;
    ByteVector Master;
};

void PrintTo(const KnownAnswer& c, std::ostream* os) { *os << c.what; }

class MasterKeyKnownAnswer : public ::testing::TestWithParam<KnownAnswer> {};

TEST_P(MasterKeyKnownAnswer, BothSides) {
    const KnownAnswer& c = GetParam();
    ASSERT_EQ(Sorvex_InitLib(0), Sorvex_Ok);
    InstallBoth(c.PrivateKey);
    ExpectBothSides(c.Peer, Sorvex_Ok, c.Master);
}

const ByteVector kRfcShared = ToVector(kEcdhSharedX);

INSTANTIATE_TEST_SUITE_P(
    Rfc5903AndOpenSsl, MasterKeyKnownAnswer,
    ::testing::Values(
        KnownAnswer{"InitiatorScalarIn32Bytes", ToVector(fixtures::kClientPrivateKeyDer), kServerPublicKeyDer,
                    kRfcShared},
        KnownAnswer{"InitiatorMinimalInteger", ToVector(fixtures::kClientPrivateKeyDerMinimal), kServerPublicKeyDer,
                    kRfcShared},
        KnownAnswer{"ResponderScalarIn32Bytes", ToVector(fixtures::kServerPrivateKeyDer), kClientPublicKeyDer,
                    kRfcShared},
        KnownAnswer{"ResponderMinimalInteger", ToVector(fixtures::kServerPrivateKeyDerMinimal), kClientPublicKeyDer,
                    kRfcShared},
        // Without its public point the parser computes it from the scalar.
        KnownAnswer{"InitiatorWithoutPublicPoint", FromHex("30310201010420" + kScalarI + kP256PrivateParams),
                    kServerPublicKeyDer, kRfcShared},
        // The shared x has a leading zero byte: still exactly 32 bytes.
        KnownAnswer{"LeadingZeroByte", kSmallXPrivateKey, kClientPublicKeyDer, kSmallXShared},
        KnownAnswer{"LeadingZeroByteOtherWay", ToVector(fixtures::kClientPrivateKeyDer), kSmallXPublicKey,
                    kSmallXShared}),
    [](const auto& test) { return std::string(test.param.what); });

TEST(MasterKey, GeneratedPairsAgreeAcrossSides) {
    ASSERT_EQ(Sorvex_InitLib(0), Sorvex_Ok);
    std::vector<KeyBytes> seen;
    for (std::uint32_t round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        const KeyPair client = GenerateKeyPair();
        const KeyPair server = GenerateKeyPair();
        InstallOwnKeyPair(client);
        InstallServerKeyPair(round, server);
        KeyBytes clientSide{}, serverSide{};
        ASSERT_EQ(Sorvex_GenerateMasterKey(server.Public.data(), clientSide.data()), Sorvex_Ok);
        ASSERT_EQ(Sorvex_SrvGenerateMasterKey(round, client.Public.data(), serverSide.data()), Sorvex_Ok);
        EXPECT_EQ(clientSide, serverSide);
        // Derivations are deterministic despite the blinding.
        KeyBytes again{};
        ASSERT_EQ(Sorvex_GenerateMasterKey(server.Public.data(), again.data()), Sorvex_Ok);
        EXPECT_EQ(again, clientSide);
        for (const auto& other : seen) EXPECT_NE(other, clientSide);
        seen.push_back(clientSide);
    }
}

// ---- Unusable keys

struct UnusableKey {
    const char* what;
    PublicKeyBytes Key;
    std::uint32_t Want;
};

void PrintTo(const UnusableKey& c, std::ostream* os) { *os << c.what; }

class UnusablePeerKey : public ::testing::TestWithParam<UnusableKey> {};

TEST_P(UnusablePeerKey, RefusedOnBothSides) {
    ASSERT_EQ(Sorvex_InitLib(0), Sorvex_Ok);
    InstallBoth(ToVector(fixtures::kClientPrivateKeyDer));
    ExpectBothSides(GetParam().Key, GetParam().Want, std::nullopt);
}

std::string Repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

// The generator of secp256k1.
const std::string kK1Point = "79be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798"
                             "483ada7726a3c4655da4fbfc0e1108a8fd17b448a68554199c47d08ffb10d4b8";
// Its SubjectPublicKeyInfo is 88 bytes in DER; with the three lengths in
// their long form (which the parser accepts) it is exactly 91.
const PublicKeyBytes kK1Peer = Key91("30815830811006072a8648ce3d020106052b8104000a0381420004" + kK1Point);

INSTANTIATE_TEST_SUITE_P(
    Cases, UnusablePeerKey,
    ::testing::Values(
        UnusableKey{"PointNotOnTheCurve", WithByte(kServerPublicKeyDer, 90, kServerPublicKeyDer[90] ^ 1),
                    Sorvex_ErrKeyParse},
        UnusableKey{"CoordinatesAboveThePrime", Key91(kP256SpkiHead + std::string(128, 'f')), Sorvex_ErrKeyParse},
        UnusableKey{"CoordinatesZero", Key91(kP256SpkiHead), Sorvex_ErrKeyParse},
        UnusableKey{"ZeroBytes", PublicKeyBytes{}, Sorvex_ErrKeyParse},
        UnusableKey{"OuterLengthPastTheEnd", WithByte(kServerPublicKeyDer, 1, 0x5A), Sorvex_ErrKeyParse},
        UnusableKey{"BitStringLengthPastTheEnd", WithByte(kServerPublicKeyDer, 24, 0x43), Sorvex_ErrKeyParse},
        UnusableKey{"TruncatedToTheHeader", Key91(kP256SpkiHead.substr(0, 46)), Sorvex_ErrKeyParse},
        UnusableKey{"PointAtInfinity", Key91("3019301306072a8648ce3d020106082a8648ce3d03010703020000"),
                    Sorvex_ErrKeyParse},
        UnusableKey{"CompressedPoint",
                    Key91("3039301306072a8648ce3d020106082a8648ce3d030107032200" "03" +
                          std::string("d12dfb5289c8d4f81208b70270398c342296970a0bccb74c736fc7554494bf63")),
                    Sorvex_ErrKeyParse},
        // The parser refuses bytes after the key: other curves' shorter keys
        // padded to 91 bytes, and a longer one cut to 91.
        UnusableKey{"Secp256k1Padded", Key91("3056301006072a8648ce3d020106052b8104000a03420004" + kK1Point),
                    Sorvex_ErrKeyParse},
        UnusableKey{"BrainpoolP256r1CutTo91",
                    Key91("305a301406072a8648ce3d020106092b240303020801010703420004"
                          "8bd2aeb9cb7e57cb2c4b482ffc81b7afb9de27e1e3bd23c23a4453bd9ace3262"
                          "547ef835c3dac4fd97f8461a14611dc9c27745132ded8e545c1d54c72f046997"),
                    Sorvex_ErrKeyParse},
        // Keys of exactly 91 bytes that parse but are no P-256 key: the
        // derivation never computes on them.
        UnusableKey{"Secp256k1InLongFormLengths", kK1Peer, Sorvex_ErrEcdh},
        UnusableKey{"Rsa488BitKey",
                    Key91("3059300d06092a864886f70d01010105000348003045023e00d5" + Repeat("a7", 59) +
                          "350203010001"),
                    Sorvex_ErrEcdh}),
    [](const auto& test) { return std::string(test.param.what); });

struct UnusablePrivate {
    const char* what;
    ByteVector Key;
    std::uint32_t Want;
};

void PrintTo(const UnusablePrivate& c, std::ostream* os) { *os << c.what; }

class UnusablePrivateKey : public ::testing::TestWithParam<UnusablePrivate> {};

TEST_P(UnusablePrivateKey, RefusedOnBothSides) {
    ASSERT_EQ(Sorvex_InitLib(0), Sorvex_Ok);
    InstallBoth(GetParam().Key);
    ExpectBothSides(kServerPublicKeyDer, GetParam().Want, std::nullopt);
}

ByteVector ClientPrivateWithByte(std::size_t at, std::uint8_t value) {
    ByteVector key = ToVector(fixtures::kClientPrivateKeyDer);
    key[at] = value;
    return key;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UnusablePrivateKey,
    ::testing::Values(
        UnusablePrivate{"ScalarZero", FromHex("30310201010420" + std::string(64, '0') + kP256PrivateParams),
                        Sorvex_ErrKeyParse},
        UnusablePrivate{"ScalarIsTheGroupOrder",
                        FromHex("30310201010420"
                                "ffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632551" +
                                kP256PrivateParams),
                        Sorvex_ErrKeyParse},
        UnusablePrivate{"PublicPointNotOnTheCurve", ClientPrivateWithByte(120, fixtures::kClientPrivateKeyDer[120] ^ 1),
                        Sorvex_ErrKeyParse},
        UnusablePrivate{"Truncated", ByteVector(fixtures::kClientPrivateKeyDer.begin(),
                                                fixtures::kClientPrivateKeyDer.begin() + 60),
                        Sorvex_ErrKeyParse},
        UnusablePrivate{"APublicKey", ToVector(kClientPublicKeyDer), Sorvex_ErrKeyParse},
        UnusablePrivate{"Secp256k1Key", FromHex("302e0201010420" + kScalarI + "a00706052b8104000a"), Sorvex_ErrEcdh}),
    [](const auto& test) { return std::string(test.param.what); });

TEST(MasterKey, NoOwnKeyPairYet) {
    ASSERT_EQ(Sorvex_InitLib(0), Sorvex_Ok);
    KeyBytes out = FilledKey(0xA5);
    EXPECT_EQ(Sorvex_GenerateMasterKey(kServerPublicKeyDer.data(), out.data()), Sorvex_ErrKeyParse);
    EXPECT_EQ(out, FilledKey(0xA5));
}

TEST(MasterKey, UnseededGeneratorGives21AndWritesNothing) {
    // Installation works before InitLib; the derivation's blinding draw does not.
    InstallBoth(ToVector(fixtures::kServerPrivateKeyDer));
    ExpectBothSides(kClientPublicKeyDer, Sorvex_ErrRandom, std::nullopt);
    ASSERT_EQ(Sorvex_InitLib(0), Sorvex_Ok);
    ExpectBothSides(kClientPublicKeyDer, Sorvex_Ok, kRfcShared);
    ASSERT_EQ(Sorvex_FiniLib(), Sorvex_Ok);
    InstallBoth(ToVector(fixtures::kServerPrivateKeyDer)); // FiniLib emptied the table
    ExpectBothSides(kClientPublicKeyDer, Sorvex_ErrRandom, std::nullopt);
}

// ---- Order of the checks: with several faults at once, the first decides.
// Every case runs with the generator unseeded, the last check of all.

struct OrderCase {
    const char* what;
    std::optional<ByteVector> PrivateKey; // own key and record under kServerKeyId; none: not installed
    std::optional<PublicKeyBytes> Peer;   // none: null pointer
    bool NullOutput;
    std::uint32_t KeyId;
    std::uint32_t WantClient;
    std::uint32_t WantServer;
};

void PrintTo(const OrderCase& c, std::ostream* os) { *os << c.what; }

class MasterKeyCheckOrder : public ::testing::TestWithParam<OrderCase> {};

TEST_P(MasterKeyCheckOrder, FirstFailingCheckDecides) {
    const OrderCase& c = GetParam();
    if (c.PrivateKey) InstallBoth(*c.PrivateKey);
    KeyBytes out = FilledKey(0xA5);
    std::uint8_t* outPtr = c.NullOutput ? nullptr : out.data();
    const std::uint8_t* peer = c.Peer ? c.Peer->data() : nullptr;
    EXPECT_EQ(Sorvex_GenerateMasterKey(peer, outPtr), c.WantClient) << "client side";
    EXPECT_EQ(Sorvex_SrvGenerateMasterKey(c.KeyId, peer, outPtr), c.WantServer) << "server side";
    EXPECT_EQ(out, FilledKey(0xA5));
}

const ByteVector kRfcServerPrivate = ToVector(fixtures::kServerPrivateKeyDer);
const ByteVector kK1Private = FromHex("302e0201010420" + kScalarI + "a00706052b8104000a");
const PublicKeyBytes kZeroPeer{};

INSTANTIATE_TEST_SUITE_P(
    Cases, MasterKeyCheckOrder,
    ::testing::Values(
        OrderCase{"NullPeerBeforeEverything", std::nullopt, std::nullopt, false, 9, Sorvex_ErrInvalidParam,
                  Sorvex_ErrInvalidParam},
        OrderCase{"NullOutputWithValidKeys", kRfcServerPrivate, kClientPublicKeyDer, true, kServerKeyId,
                  Sorvex_ErrInvalidParam, Sorvex_ErrInvalidParam},
        // The absent key id is found before the peer key is parsed.
        OrderCase{"AbsentKeyIdBeforePeerParse", kRfcServerPrivate, kZeroPeer, false, 9, Sorvex_ErrKeyParse,
                  Sorvex_ErrNoServerKey},
        OrderCase{"OwnParseBeforeCurveCheck", ByteVector(121, 0), kK1Peer, false, kServerKeyId, Sorvex_ErrKeyParse,
                  Sorvex_ErrKeyParse},
        OrderCase{"PeerParseBeforeOwnCurveCheck", kK1Private, kZeroPeer, false, kServerKeyId, Sorvex_ErrKeyParse,
                  Sorvex_ErrKeyParse},
        OrderCase{"CurveCheckBeforeTheDraw", kRfcServerPrivate, kK1Peer, false, kServerKeyId, Sorvex_ErrEcdh,
                  Sorvex_ErrEcdh},
        OrderCase{"DrawLast", kRfcServerPrivate, kClientPublicKeyDer, false, kServerKeyId, Sorvex_ErrRandom,
                  Sorvex_ErrRandom}),
    [](const auto& test) { return std::string(test.param.what); });

} // namespace
} // namespace sorvex_impl::test
