// SPDX-License-Identifier: Apache-2.0
// Sorvex_CheckKeyPair: one P-256 pair or the code of what is wrong, without
// installing anything and without the generator.
#include "fixtures/known_answers.h"
#include "support/api_helpers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace sorvex_impl::test {
namespace {

namespace fx = fixtures;

ByteVector Vec(const auto& a) { return ByteVector(a.begin(), a.end()); }

struct PairCase {
    const char* name;
    ByteVector publicKey;
    ByteVector privateKey;
    std::uint32_t want;
};

ByteVector Flipped(ByteVector v, std::size_t i) {
    v.at(i) ^= 0x01;
    return v;
}

// An ECPrivateKey of the client's scalar with its curve but no public point.
ByteVector WithoutPoint() {
    const std::uint8_t head[] = {0x30, 0x31, 0x02, 0x01, 0x01, 0x04, 0x20};
    const std::uint8_t curve[] = {0xA0, 0x0A, 0x06, 0x08, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07};
    ByteVector der(sizeof head + fx::kClientPrivateScalar.size() + sizeof curve);
    std::memcpy(der.data(), head, sizeof head);
    std::memcpy(der.data() + sizeof head, fx::kClientPrivateScalar.data(), fx::kClientPrivateScalar.size());
    std::memcpy(der.data() + sizeof head + fx::kClientPrivateScalar.size(), curve, sizeof curve);
    return der;
}

// The client's private key carrying the server's public point.
ByteVector CarryingServerPoint() {
    ByteVector der = Vec(fx::kClientPrivateKeyDer);
    std::copy(fx::kServerPublicKeyDer.end() - 65, fx::kServerPublicKeyDer.end(), der.end() - 65);
    return der;
}

std::vector<PairCase> Cases() {
    const ByteVector clientPub = Vec(fx::kClientPublicKeyDer), clientPriv = Vec(fx::kClientPrivateKeyDer);
    const ByteVector serverPub = Vec(fx::kServerPublicKeyDer), serverPriv = Vec(fx::kServerPrivateKeyDer);
    return {
        {"client pair", clientPub, clientPriv, Sorvex_Ok},
        {"server pair", serverPub, serverPriv, Sorvex_Ok},
        {"scalar as a minimal integer", clientPub, Vec(fx::kClientPrivateKeyDerMinimal), Sorvex_Ok},
        {"private key without its public point", clientPub, WithoutPoint(), Sorvex_Ok},
        {"keys of two pairs", clientPub, serverPriv, Sorvex_ErrEcdh},
        {"no point, and the key of another pair", serverPub, WithoutPoint(), Sorvex_ErrEcdh},
        {"carried point not the scalar's, public key the scalar's", clientPub, CarryingServerPoint(),
         Sorvex_ErrEcdh},
        {"carried point not the scalar's, public key the carried one", serverPub, CarryingServerPoint(),
         Sorvex_ErrEcdh},
        {"public point off the curve", Flipped(clientPub, 90), clientPriv, Sorvex_ErrKeyParse},
        {"public key not DER", ByteVector(91, 0x30), clientPriv, Sorvex_ErrKeyParse},
        {"public key of 90 bytes", ByteVector(clientPub.begin(), clientPub.end() - 1), clientPriv,
         Sorvex_ErrKeyParse},
        {"private key not DER", clientPub, ByteVector(121, 0x30), Sorvex_ErrKeyParse},
        {"private key of 129 bytes", clientPub, ByteVector(129, 0x30), Sorvex_ErrInvalidParam},
        {"empty public key", {}, clientPriv, Sorvex_ErrInvalidParam},
        {"empty private key", clientPub, {}, Sorvex_ErrInvalidParam},
    };
}

TEST(CheckKeyPair, TellsAPairFromEverythingElse) {
    // No Sorvex_InitLib: keys may be checked (and installed) before it.
    for (const PairCase& c : Cases()) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Sorvex_CheckKeyPair(c.publicKey.empty() ? nullptr : c.publicKey.data(),
                                      static_cast<std::uint32_t>(c.publicKey.size()),
                                      c.privateKey.empty() ? nullptr : c.privateKey.data(),
                                      static_cast<std::uint32_t>(c.privateKey.size())),
                  c.want);
    }
    const ByteVector pub = Vec(fx::kClientPublicKeyDer);
    EXPECT_EQ(Sorvex_CheckKeyPair(pub.data(), 91, nullptr, 121), Sorvex_ErrInvalidParam);
    EXPECT_EQ(Sorvex_CheckKeyPair(nullptr, 91, pub.data(), 91), Sorvex_ErrInvalidParam);
}

TEST(CheckKeyPair, GeneratedPairsPassAndNothingIsInstalled) {
    ASSERT_EQ(Sorvex_InitLib(4), Sorvex_Ok);
    const KeyPair pair = GenerateKeyPair();
    EXPECT_EQ(Sorvex_CheckKeyPair(pair.Public.data(), SORVEX_PUBLIC_KEY_SIZE, pair.Private.data(),
                                  static_cast<std::uint32_t>(pair.Private.size())),
              Sorvex_Ok);
    // Neither the own key pair nor a server key pair was installed.
    KeyBytes master{};
    EXPECT_EQ(Sorvex_GenerateMasterKey(pair.Public.data(), master.data()), Sorvex_ErrKeyParse);
    EXPECT_EQ(Sorvex_SrvGenerateMasterKey(0, pair.Public.data(), master.data()), Sorvex_ErrNoServerKey);
}

} // namespace
} // namespace sorvex_impl::test
