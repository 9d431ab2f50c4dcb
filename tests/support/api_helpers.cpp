// SPDX-License-Identifier: Apache-2.0
#include "support/api_helpers.h"

#include "fixtures/known_answers.h"


namespace sorvex::test {

SessionPtr NewSession() {
    SessionPtr session(Sorvex_CreateSession());
    EXPECT_NE(session, nullptr);
    return session;
}

KeyPair GenerateKeyPair() {
    KeyPair pair;
    std::uint8_t pub[SORVEX_KEY_DER_MAX] = {};
    std::uint8_t priv[SORVEX_KEY_DER_MAX] = {};
    std::uint32_t pubLen = 0;
    std::uint32_t privLen = 0;
    EXPECT_EQ(Sorvex_GeneratePublicAndPrivateKey(pub, &pubLen, priv, &privLen), Sorvex_Ok);
    EXPECT_EQ(pubLen, SORVEX_PUBLIC_KEY_SIZE);
    std::copy(pub, pub + SORVEX_PUBLIC_KEY_SIZE, pair.Public.begin());
    pair.Private.assign(priv, priv + privLen);
    return pair;
}

KeyPair FixtureClientKeyPair() {
    KeyPair pair;
    pair.Public = fixtures::kClientPublicKeyDer;
    pair.Private.assign(fixtures::kClientPrivateKeyDer.begin(), fixtures::kClientPrivateKeyDer.end());
    return pair;
}

KeyPair FixtureServerKeyPair() {
    KeyPair pair;
    pair.Public = fixtures::kServerPublicKeyDer;
    pair.Private.assign(fixtures::kServerPrivateKeyDer.begin(), fixtures::kServerPrivateKeyDer.end());
    return pair;
}

void InstallOwnKeyPair(const KeyPair& pair) {
    ASSERT_EQ(Sorvex_SetPBKeyAndPRKey(pair.Public.data(), SORVEX_PUBLIC_KEY_SIZE, pair.Private.data(),
                                      static_cast<std::uint32_t>(pair.Private.size())),
              Sorvex_Ok);
}

void InstallServerKeyPair(std::uint32_t keyId, const KeyPair& pair) {
    Sorvex_SrvSetPBKeyAndPRKey(keyId, pair.Public.data(), SORVEX_PUBLIC_KEY_SIZE, pair.Private.data(),
                               static_cast<std::uint32_t>(pair.Private.size()));
}

} // namespace sorvex::test
