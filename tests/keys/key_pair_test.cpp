// SPDX-License-Identifier: Apache-2.0
// Key pairs through the exports: the two DER encodings as generated, the
// own key pair and the server key table.
#include "fixtures/known_answers.h"
#include "support/api_helpers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

namespace sorvex_impl::test {
namespace {

// Drives key generation, the own key pair and the server key table through the exports and
// compares the results with fixed encodings and fixture values. The tests see an installed key
// through its effects: the public key by building a package and taking the key out of it again,
// the private key by deriving a master key and comparing it with the fixture's shared X. The
// refusal tests install a known pair, make the bad call with a different pair and then check that
// the known one still answers.
constexpr std::uint8_t kPublicKeyPrefix[27] = {
    0x30, 0x59, 0x30, 0x13, 0x06, 0x07, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x02, 0x01, 0x06,
    0x08, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07, 0x03, 0x42, 0x00, 0x04,
};
// ECPrivateKey with the scalar in 32 bytes: header, then parameters and public key.
constexpr std::uint8_t kPrivateKeyHead[7] = {0x30, 0x77, 0x02, 0x01, 0x01, 0x04, 0x20};
// Follows the 7 head bytes and the 32 scalar bytes, so it covers offsets 39 to 55 and the public
// point starts at 56.
constexpr std::uint8_t kPrivateKeyMiddle[17] = {0xA0, 0x0A, 0x06, 0x08, 0x2A, 0x86, 0x48, 0xCE, 0x3D,
                                                0x03, 0x01, 0x07, 0xA1, 0x44, 0x03, 0x42, 0x00};

ByteVector Slice(const std::uint8_t* p, std::size_t n) { return ByteVector(p, p + n); }

// The first 91 bytes of the own public key, as a client's request carries them.
PublicKeyBytes OwnPublicKeyAsSent() {
    // The call takes no session, so the setting stays in force after this helper returns;
    // ServerPublicKeyAsSent sets its own value.
    Sorvex_SetUserType(0);
    auto session = NewSession();
    const KeyBytes key{};
    std::uint8_t request[SORVEX_REQUEST_OVERHEAD];
    std::uint32_t length = 0;
    // A fatal ASSERT_ does not compile in a function that returns a value. A failure here is
    // recorded, and the caller goes on to compare whatever sent holds.
    EXPECT_EQ(Sorvex_EncECDHReqPackage(session.get(), 0, key.data(), key.data(), nullptr, 0, request, &length),
              Sorvex_Ok);
    std::uint8_t keyId = 0;
    PublicKeyBytes sent{};
    EXPECT_EQ(Sorvex_GetPublicKeyFromReq(request, length, &keyId, sent.data()), Sorvex_Ok);
    return sent;
}

// The first 91 bytes of a server record's PBKey, as the server's request
// update carries them. Needs the record's private key and peer to agree.
PublicKeyBytes ServerPublicKeyAsSent(std::uint8_t keyId, const PublicKeyBytes& peer) {
    // keyId is a single byte on this path, so only records under ids 0 to 255 can be looked at
    // this way. Wider ids are tested through ServerDerivation.
    Sorvex_SetUserType(1);
    auto session = NewSession();
    // Two header bytes are enough to make the Session's last package a request.
    const std::uint8_t requestStart[2] = {'$', 1};
    std::uint8_t out[16];
    std::uint32_t outLength = 0;
    // The error is the expected outcome: the package is refused, but the session has taken note of
    // its start, and the update below depends on that.
    EXPECT_EQ(Sorvex_DecECDHPackage(session.get(), requestStart, 2, out, &outLength), Sorvex_ErrPackageTooShort);
    std::uint8_t update[SORVEX_REQUEST_OVERHEAD];
    std::uint32_t length = 0;
    EXPECT_EQ(Sorvex_UpdateECDHReqPackage(session.get(), keyId, peer.data(), update, &length), Sorvex_Ok);
    std::uint8_t gotKeyId = 0;
    PublicKeyBytes sent{};
    EXPECT_EQ(Sorvex_GetPublicKeyFromReq(update, length, &gotKeyId, sent.data()), Sorvex_Ok);
    return sent;
}

// Derives with the installed own private key, so comparing the output with kEcdhSharedX tells
// whether the fixture client's key is the one in use. The result code is handed on for the caller
// to assert.
std::uint32_t ClientDerivation(const PublicKeyBytes& peer, KeyBytes& out) {
    return Sorvex_GenerateMasterKey(peer.data(), out.data());
}

// ---- Generation

TEST(KeyGeneration, EncodingsAreExactAndPairsFresh) {
    ASSERT_EQ(Sorvex_InitLib(0), Sorvex_Ok);
    std::set<ByteVector> publics, privates;
    for (int i = 0; i < 8; ++i) {
        SCOPED_TRACE(i);
        std::uint8_t pub[SORVEX_KEY_DER_MAX], priv[SORVEX_KEY_DER_MAX];
        // The fill makes stray writes visible: of the 128 bytes in each buffer only the first 91
        // or 121 may change.
        std::fill(std::begin(pub), std::end(pub), 0xEE);
        std::fill(std::begin(priv), std::end(priv), 0xEE);
        std::uint32_t pubLen = 0, privLen = 0;
        ASSERT_EQ(Sorvex_GeneratePublicAndPrivateKey(pub, &pubLen, priv, &privLen), Sorvex_Ok);

        // The lengths are asserted rather than expected, because the fixed offsets below and the
        // Slice of pubLen bytes hold only for these sizes.
        ASSERT_EQ(pubLen, 91u);
        EXPECT_EQ(ToHex(pub, 27), ToHex(kPublicKeyPrefix, 27));
        ASSERT_EQ(privLen, 121u);
        EXPECT_EQ(ToHex(priv, 7), ToHex(kPrivateKeyHead, 7));
        EXPECT_NE(Slice(priv + 7, 32), ByteVector(32, 0)) << "scalar";
        EXPECT_EQ(ToHex(priv + 39, 17), ToHex(kPrivateKeyMiddle, 17));
        // pub + 26 is the last byte of the 27-byte prefix, so the comparison covers that byte and
        // the 64 after it. Both encodings end with it: 26 + 65 = 91 and 56 + 65 = 121.
        EXPECT_EQ(ToHex(priv + 56, 65), ToHex(pub + 26, 65)) << "the pair's public point";
        // Exactly the reported lengths are written.
        EXPECT_TRUE(std::all_of(pub + 91, pub + 128, [](std::uint8_t b) { return b == 0xEE; }));
        EXPECT_TRUE(std::all_of(priv + 121, priv + 128, [](std::uint8_t b) { return b == 0xEE; }));

        publics.insert(Slice(pub, pubLen));
        privates.insert(Slice(priv + 7, 32));
    }
    // A set drops duplicates, so a size of 8 means that no two rounds gave the same key.
    EXPECT_EQ(publics.size(), 8u);
    EXPECT_EQ(privates.size(), 8u);
}

// Makes each of the four pointers null in turn and then all of them. In the round before
// Sorvex_InitLib, getting Sorvex_ErrInvalidParam instead of 16 shows that the pointers are checked
// first.
TEST(KeyGeneration, NullPointersAreRefusedBeforeTheGenerator) {
    std::uint8_t pub[SORVEX_KEY_DER_MAX] = {0x11}, priv[SORVEX_KEY_DER_MAX] = {0x22};
    std::uint32_t pubLen = 77, privLen = 88;
    struct Case {
        const char* what;
        std::uint8_t* pub;
        std::uint32_t* pubLen;
        std::uint8_t* priv;
        std::uint32_t* privLen;
    };
    // The entries point at the locals above, so a write through one of the pointers that is not
    // null would show in the four checks after the call.
    const Case cases[] = {
        {"public key", nullptr, &pubLen, priv, &privLen},
        {"public key length", pub, nullptr, priv, &privLen},
        {"private key", pub, &pubLen, nullptr, &privLen},
        {"private key length", pub, &pubLen, priv, nullptr},
        {"all", nullptr, nullptr, nullptr, nullptr},
    };
    // Not initialised (the generator would refuse with 16), then initialised.
    for (bool initialised : {false, true}) {
        if (initialised) {
            ASSERT_EQ(Sorvex_InitLib(0), Sorvex_Ok);
        }
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (initialised ? ", initialised" : ", not initialised"));
            EXPECT_EQ(Sorvex_GeneratePublicAndPrivateKey(c.pub, c.pubLen, c.priv, c.privLen),
                      Sorvex_ErrInvalidParam);
            EXPECT_EQ(pub[0], 0x11);
            EXPECT_EQ(priv[0], 0x22);
            EXPECT_EQ(pubLen, 77u);
            EXPECT_EQ(privLen, 88u);
        }
    }
    // The refusals left the generator seeded.
    KeyBytes key{};
    EXPECT_EQ(Sorvex_GenerateSessionKey(key.data()), Sorvex_Ok);
}

// Covers both states without a seed: never initialised, and initialised then finalised. If
// Sorvex_FiniLib left the generator seeded, the second call would succeed.
TEST(KeyGeneration, UnseedableGeneratorGives16AndWritesNothing) {
    std::uint8_t pub[SORVEX_KEY_DER_MAX] = {0x11}, priv[SORVEX_KEY_DER_MAX] = {0x22};
    std::uint32_t pubLen = 77, privLen = 88;
    // Captures by reference, so each call looks at the current values. Of each buffer it watches
    // the first byte only.
    auto untouched = [&] { return pub[0] == 0x11 && priv[0] == 0x22 && pubLen == 77 && privLen == 88; };
    EXPECT_EQ(Sorvex_GeneratePublicAndPrivateKey(pub, &pubLen, priv, &privLen), Sorvex_ErrDrbgSeed);
    EXPECT_TRUE(untouched()) << "before InitLib";
    ASSERT_EQ(Sorvex_InitLib(0), Sorvex_Ok);
    ASSERT_EQ(Sorvex_FiniLib(), Sorvex_Ok);
    EXPECT_EQ(Sorvex_GeneratePublicAndPrivateKey(pub, &pubLen, priv, &privLen), Sorvex_ErrDrbgSeed);
    EXPECT_TRUE(untouched()) << "after FiniLib";
}

// ---- The own key pair

struct OwnKeyRefusal {
    // Becomes part of the test's name through the generator at the end of the suite, so it must be
    // unique and made of letters and digits.
    const char* what;
    bool nullPublic;
    bool nullPrivate;
    // The lengths are passed as they stand even when the pointer is null, so one case can combine
    // both.
    std::uint32_t publicLength;
    std::uint32_t privateLength;
};

// gtest finds this overload by argument-dependent lookup and prints the case's name instead of the
// raw bytes of the struct.
void PrintTo(const OwnKeyRefusal& c, std::ostream* os) { *os << c.what; }

class OwnKeyPairRefused : public ::testing::TestWithParam<OwnKeyRefusal> {};

// A refused installation must leave three things alone: the public key, the private key and the
// master key cache, which a successful one empties. The order of the setup matters for that
// reason: saved before InstallOwnKeyPair, the cache record would already be gone.
TEST_P(OwnKeyPairRefused, ChangesNothing) {
    const OwnKeyRefusal& c = GetParam();
    ASSERT_EQ(Sorvex_InitLib(4), Sorvex_Ok);
    InstallOwnKeyPair(FixtureClientKeyPair());
    const KeyBytes cached = FilledKey(0x3C);
    ASSERT_EQ(Sorvex_SaveMTKey(fixtures::kServerPublicKeyDer.data(), cached.data()), Sorvex_Ok);

    // Another valid pair, in buffers long enough for any length asked for.
    ByteVector pub(300, 0x5A), priv(300, 0x5A);
    std::copy(fixtures::kServerPublicKeyDer.begin(), fixtures::kServerPublicKeyDer.end(), pub.begin());
    std::copy(fixtures::kServerPrivateKeyDer.begin(), fixtures::kServerPrivateKeyDer.end(), priv.begin());
    // PrivateLengthMax asks for far more than the 300 bytes there are, so the length has to be
    // refused before any byte is read.
    EXPECT_EQ(Sorvex_SetPBKeyAndPRKey(c.nullPublic ? nullptr : pub.data(), c.publicLength,
                                      c.nullPrivate ? nullptr : priv.data(), c.privateLength),
              Sorvex_ErrInvalidParam);

    // The pair offered was the server's, so even half an installation would show: either the key
    // sent or the secret derived would no longer be the client's.
    EXPECT_EQ(OwnPublicKeyAsSent(), fixtures::kClientPublicKeyDer) << "own public key";
    KeyBytes master{};
    ASSERT_EQ(ClientDerivation(fixtures::kServerPublicKeyDer, master), Sorvex_Ok);
    EXPECT_EQ(master, fixtures::kEcdhSharedX) << "own private key";
    KeyBytes fromCache{};
    EXPECT_EQ(Sorvex_GetMTKey(fixtures::kServerPublicKeyDer.data(), fromCache.data()), Sorvex_Ok) << "cache";
    EXPECT_EQ(fromCache, cached);
}

// 91 and 121 are the valid lengths, and each case departs from them or passes a null pointer.
// Length 0 is refused here even with a valid pointer, while the server key table takes null with
// length 0 as an empty key.
INSTANTIATE_TEST_SUITE_P(
    Cases, OwnKeyPairRefused,
    ::testing::Values(OwnKeyRefusal{"NullPublic", true, false, 91, 121},
                      OwnKeyRefusal{"NullPrivate", false, true, 91, 121},
                      OwnKeyRefusal{"NullBoth", true, true, 91, 121},
                      OwnKeyRefusal{"PublicLength0", false, false, 0, 121},
                      OwnKeyRefusal{"PrivateLength0", false, false, 91, 0},
                      OwnKeyRefusal{"PublicLength129", false, false, 129, 121},
                      OwnKeyRefusal{"PrivateLength129", false, false, 91, 129},
                      OwnKeyRefusal{"PrivateLengthMax", false, false, 91, 0xFFFFFFFFu},
                      // A null pointer with a zero length: still a null pointer.
                      OwnKeyRefusal{"NullPublicLength0", true, false, 0, 121}),
    [](const auto& test) { return std::string(test.param.what); });

TEST(OwnKeyPair, ShorterKeyOverALongerOneLeavesNoTail) {
    ASSERT_EQ(Sorvex_InitLib(0), Sorvex_Ok);
    const auto& minimal = fixtures::kClientPrivateKeyDerMinimal; // 122 bytes
    const auto& fixed = fixtures::kClientPrivateKeyDer;          // 121 bytes
    ASSERT_EQ(Sorvex_SetPBKeyAndPRKey(fixtures::kClientPublicKeyDer.data(), 91, minimal.data(), 122), Sorvex_Ok);
    KeyBytes master{};
    ASSERT_EQ(ClientDerivation(fixtures::kServerPublicKeyDer, master), Sorvex_Ok);
    EXPECT_EQ(master, fixtures::kEcdhSharedX);
    // The shorter key is used alone (the bytes past it are cleared; see
    // key_pair_internal_test.cpp for the private key's buffer).
    ASSERT_EQ(Sorvex_SetPBKeyAndPRKey(fixtures::kClientPublicKeyDer.data(), 91, fixed.data(), 121), Sorvex_Ok);
    // Cleared so that the value left by the first derivation cannot satisfy the comparison below.
    master = FilledKey(0);
    ASSERT_EQ(ClientDerivation(fixtures::kServerPublicKeyDer, master), Sorvex_Ok);
    EXPECT_EQ(master, fixtures::kEcdhSharedX);
    // Likewise for the public key: requests carry the first 91 bytes of
    // its buffer, which hold nothing of the longer key after a shorter one.
    constexpr std::uint32_t kShort = 40;
    // 40 bytes are no complete public key, yet the installation succeeds: the public key is stored
    // and sent as given, without being parsed.
    ASSERT_EQ(Sorvex_SetPBKeyAndPRKey(fixtures::kServerPublicKeyDer.data(), kShort, fixed.data(), 121), Sorvex_Ok);
    // Starts as zeros, so the expected value is the 40 copied bytes followed by 51 zero bytes.
    PublicKeyBytes expected{};
    std::copy_n(fixtures::kServerPublicKeyDer.begin(), kShort, expected.begin());
    EXPECT_EQ(ToHex(OwnPublicKeyAsSent()), ToHex(expected));
}

TEST(OwnKeyPair, InstallingEmptiesTheCacheAndReplacesTheKeysInUse) {
    // Capacity 8 leaves room for all three records, so the misses below come from the installation
    // and not from records being pushed out.
    ASSERT_EQ(Sorvex_InitLib(8), Sorvex_Ok);
    const KeyPair first = GenerateKeyPair();
    InstallOwnKeyPair(first);
    PublicKeyBytes peers[3];
    // The peers are plain fills of 0x40, 0x41 and 0x42. They need not be real public keys, since a
    // save takes them without parsing.
    for (std::uint8_t i = 0; i < 3; ++i) {
        peers[i].fill(static_cast<std::uint8_t>(0x40 + i));
        ASSERT_EQ(Sorvex_SaveMTKey(peers[i].data(), FilledKey(i).data()), Sorvex_Ok);
    }
    // Installing the same pair again still empties the cache.
    InstallOwnKeyPair(first);
    for (const auto& peer : peers) {
        // Filled afresh for each peer, so a miss that wrote to the output would show.
        KeyBytes out = FilledKey(0x99);
        EXPECT_EQ(Sorvex_GetMTKey(peer.data(), out.data()), Sorvex_ErrMTKeyNotFound);
        EXPECT_EQ(out, FilledKey(0x99));
    }
    // A later installation is what requests carry and derivations use.
    InstallOwnKeyPair(FixtureClientKeyPair());
    EXPECT_EQ(OwnPublicKeyAsSent(), fixtures::kClientPublicKeyDer);
    KeyBytes master{};
    ASSERT_EQ(ClientDerivation(fixtures::kServerPublicKeyDer, master), Sorvex_Ok);
    EXPECT_EQ(master, fixtures::kEcdhSharedX);
}

// ---- The server key table

// Installs the RFC server pair under keyId.
void InstallFixtureServer(std::uint32_t keyId) { InstallServerKeyPair(keyId, FixtureServerKeyPair()); }

// The server's counterpart to ClientDerivation: combines the private key of record keyId with the
// fixture client's public key. When the record holds the fixture pair, both sides reach the same
// shared X.
std::uint32_t ServerDerivation(std::uint32_t keyId, KeyBytes& out) {
    return Sorvex_SrvGenerateMasterKey(keyId, fixtures::kClientPublicKeyDer.data(), out.data());
}

TEST(ServerKeyTable, ReplacingARecordReplacesItWhole) {
    ASSERT_EQ(Sorvex_InitLib(0), Sorvex_Ok);
    const KeyPair other = GenerateKeyPair();
    InstallServerKeyPair(7, other);
    KeyBytes master{};
    ASSERT_EQ(ServerDerivation(7, master), Sorvex_Ok);
    // The generated pair must give another secret, or the equality after the replacement would
    // prove nothing.
    EXPECT_NE(master, fixtures::kEcdhSharedX);

    // The new record's public key is shorter than the old one's: nothing of
    // the old one may show behind it.
    constexpr std::uint32_t kShort = 40;
    // No status is looked at here or in ServerKeyRefused; what the call did shows in the
    // derivations that follow.
    Sorvex_SrvSetPBKeyAndPRKey(7, fixtures::kServerPublicKeyDer.data(), kShort, fixtures::kServerPrivateKeyDer.data(),
                               121);
    // Succeeds although the record's public key is cut to 40 bytes, because the derivation needs
    // only its private key.
    ASSERT_EQ(ServerDerivation(7, master), Sorvex_Ok);
    EXPECT_EQ(master, fixtures::kEcdhSharedX);
    ByteVector expected(fixtures::kServerPublicKeyDer.begin(), fixtures::kServerPublicKeyDer.begin() + kShort);
    expected.resize(91, 0);
    const PublicKeyBytes sent = ServerPublicKeyAsSent(7, fixtures::kClientPublicKeyDer);
    EXPECT_EQ(ToHex(sent), ToHex(expected));
}

// The ids that must miss are those that would reach an installed one if some bits were ignored.
// 0x10100 cut to 16 bits is 0x100, 0x7FFFFFFF differs from 4294967295 in the top bit only, and
// 0xFFFFFFFE in the lowest only.
TEST(ServerKeyTable, KeyIdsAreFull32BitValues) {
    ASSERT_EQ(Sorvex_InitLib(0), Sorvex_Ok);
    InstallFixtureServer(0);
    InstallFixtureServer(4294967295u);
    InstallFixtureServer(0x100);
    KeyBytes master{};
    for (std::uint32_t id : {0u, 4294967295u, 0x100u}) {
        SCOPED_TRACE(id);
        master = FilledKey(0);
        ASSERT_EQ(ServerDerivation(id, master), Sorvex_Ok);
        EXPECT_EQ(master, fixtures::kEcdhSharedX);
    }
    // No id is reached through a truncated or widened neighbour.
    for (std::uint32_t id : {1u, 255u, 0xFFu << 24, 0x7FFFFFFFu, 0x10100u, 0xFFFFFFFEu}) {
        SCOPED_TRACE(id);
        master = FilledKey(0x66);
        EXPECT_EQ(ServerDerivation(id, master), Sorvex_ErrNoServerKey);
        EXPECT_EQ(master, FilledKey(0x66));
    }
}

struct ServerKeyRefusal {
    const char* what;
    // Flag and length of each key stand side by side here, unlike in OwnKeyRefusal, so
    // initialisers cannot be copied from one suite to the other as they are.
    bool nullPublic;
    std::uint32_t publicLength;
    bool nullPrivate;
    std::uint32_t privateLength;
};

void PrintTo(const ServerKeyRefusal& c, std::ostream* os) { *os << c.what; }

class ServerKeyRefused : public ::testing::TestWithParam<ServerKeyRefusal> {};

// Makes each bad call twice, on id 5, which holds the fixture pair, and on id 6, which has no
// record. Afterwards 5 must still answer with the fixture's keys. Id 6 must give
// Sorvex_ErrNoServerKey, since an empty record created by the call would give Sorvex_ErrKeyParse
// instead.
TEST_P(ServerKeyRefused, LeavesTheTableUnchanged) {
    const ServerKeyRefusal& c = GetParam();
    ASSERT_EQ(Sorvex_InitLib(0), Sorvex_Ok);
    InstallFixtureServer(5);
    // Another valid pair, in buffers long enough for any length asked for.
    const KeyPair other = GenerateKeyPair();
    ByteVector pub(300, 0x5A), priv(300, 0x5A);
    std::copy(other.Public.begin(), other.Public.end(), pub.begin());
    std::copy(other.Private.begin(), other.Private.end(), priv.begin());
    for (std::uint32_t id : {5u, 6u}) {
        Sorvex_SrvSetPBKeyAndPRKey(id, c.nullPublic ? nullptr : pub.data(), c.publicLength,
                                   c.nullPrivate ? nullptr : priv.data(), c.privateLength);
    }
    KeyBytes master{};
    ASSERT_EQ(ServerDerivation(5, master), Sorvex_Ok) << "replaced record";
    EXPECT_EQ(master, fixtures::kEcdhSharedX);
    EXPECT_EQ(ServerPublicKeyAsSent(5, fixtures::kClientPublicKeyDer), fixtures::kServerPublicKeyDer);
    EXPECT_EQ(ServerDerivation(6, master), Sorvex_ErrNoServerKey) << "new record";
}

// Zero lengths are not in this list because the table accepts them with null pointers.
// NullBothWithLength uses 1, the smallest length that a null pointer cannot back.
INSTANTIATE_TEST_SUITE_P(Cases, ServerKeyRefused,
                         ::testing::Values(ServerKeyRefusal{"PublicLength129", false, 129, false, 121},
                                           ServerKeyRefusal{"PrivateLength129", false, 91, false, 129},
                                           ServerKeyRefusal{"PrivateLengthMax", false, 91, false, 0xFFFFFFFFu},
                                           ServerKeyRefusal{"NullPublicWithLength", true, 91, false, 121},
                                           ServerKeyRefusal{"NullPrivateWithLength", false, 91, true, 121},
                                           ServerKeyRefusal{"NullBothWithLength", true, 1, true, 1}),
                         [](const auto& test) { return std::string(test.param.what); });

// The fixture pair goes in first so that the three possible outcomes differ: an ignored call would
// leave a working key, a removed record would give Sorvex_ErrNoServerKey, and only a replaced one
// gives Sorvex_ErrKeyParse.
TEST(ServerKeyTable, EmptyKeysAreARecordThatDoesNotParse) {
    ASSERT_EQ(Sorvex_InitLib(0), Sorvex_Ok);
    InstallFixtureServer(5);
    // Null with length 0 reads nothing: the record is replaced by an empty one.
    Sorvex_SrvSetPBKeyAndPRKey(5, nullptr, 0, nullptr, 0);
    KeyBytes master = FilledKey(0x66);
    EXPECT_EQ(ServerDerivation(5, master), Sorvex_ErrKeyParse);
    EXPECT_EQ(master, FilledKey(0x66));
}

TEST(ServerKeyTable, InstallingLeavesTheCacheAndFiniEmptiesTheTable) {
    ASSERT_EQ(Sorvex_InitLib(4), Sorvex_Ok);
    const KeyBytes cached = FilledKey(0x3C);
    // Saved before the three installations, so the lookup after them shows that server keys do not
    // empty the cache as an own key pair does.
    ASSERT_EQ(Sorvex_SaveMTKey(fixtures::kServerPublicKeyDer.data(), cached.data()), Sorvex_Ok);
    for (std::uint32_t id : {0u, 5u, 4294967295u}) InstallFixtureServer(id);
    KeyBytes out{};
    EXPECT_EQ(Sorvex_GetMTKey(fixtures::kServerPublicKeyDer.data(), out.data()), Sorvex_Ok);
    EXPECT_EQ(out, cached);

    ASSERT_EQ(Sorvex_FiniLib(), Sorvex_Ok);
    // Initialised again so that the errors below come from missing records and not from a
    // finalised library. InstallsBeforeInitLib shows that Sorvex_InitLib itself keeps records, so
    // it is Sorvex_FiniLib that emptied the table.
    ASSERT_EQ(Sorvex_InitLib(4), Sorvex_Ok);
    for (std::uint32_t id : {0u, 5u, 4294967295u}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(ServerDerivation(id, out), Sorvex_ErrNoServerKey);
    }
}

// The table takes records while the library is not yet initialised, and the first Sorvex_InitLib
// must not clear them.
TEST(ServerKeyTable, InstallsBeforeInitLib) {
    InstallFixtureServer(9);
    ASSERT_EQ(Sorvex_InitLib(0), Sorvex_Ok);
    KeyBytes master{};
    ASSERT_EQ(ServerDerivation(9, master), Sorvex_Ok);
    EXPECT_EQ(master, fixtures::kEcdhSharedX);
}

} // namespace
} // namespace sorvex_impl::test
