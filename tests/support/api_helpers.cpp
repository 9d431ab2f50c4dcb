// SPDX-License-Identifier: Apache-2.0
#include "support/api_helpers.h"

#include "fixtures/known_answers.h"


namespace sorvex_impl::test {

// These helpers wrap the library's exports so that a test gets owned objects and a recorded
// failure instead of raw codes. Key pairs come either freshly generated or from the fixtures, and
// are then installed for the client or the server role. Establish builds on them to run a whole
// handshake in one process, and SealAndOpen carries data between two Sessions. Helpers that return
// a value check with EXPECT, so they carry on after a failure and still return an object.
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
    // The private key's DER length varies, so only the privLen bytes reported are kept; the public
    // key has a fixed size.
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

// ASSERT leaves only this function, which is why it returns void; the calling test goes on unless
// it checks for the failure itself.
void InstallOwnKeyPair(const KeyPair& pair) {
    ASSERT_EQ(Sorvex_SetPBKeyAndPRKey(pair.Public.data(), SORVEX_PUBLIC_KEY_SIZE, pair.Private.data(),
                                      static_cast<std::uint32_t>(pair.Private.size())),
              Sorvex_Ok);
}

void InstallServerKeyPair(std::uint32_t keyId, const KeyPair& pair) {
    Sorvex_SrvSetPBKeyAndPRKey(keyId, pair.Public.data(), SORVEX_PUBLIC_KEY_SIZE, pair.Private.data(),
                               static_cast<std::uint32_t>(pair.Private.size()));
}

// The order matters: both key pairs are installed before any package is made, and the role is
// switched before each side's step.
EstablishedPair Establish() {
    EstablishedPair pair;
    pair.Server = GenerateKeyPair();
    pair.Client = GenerateKeyPair();
    InstallServerKeyPair(EstablishedPair::KeyId, pair.Server);
    InstallOwnKeyPair(pair.Client);
    pair.ClientSession = NewSession();
    pair.ServerSession = NewSession();

    Sorvex_SetUserType(0);
    KeyBytes master{}, sessionKey{};
    EXPECT_EQ(Sorvex_GenerateMasterKey(pair.Server.Public.data(), master.data()), Sorvex_Ok);
    EXPECT_EQ(Sorvex_GenerateSessionKey(sessionKey.data()), Sorvex_Ok);
    // The request carries no data (null, 0), so the overhead alone is its whole size.
    pair.Request.resize(SORVEX_REQUEST_OVERHEAD);
    std::uint32_t length = 0;
    EXPECT_EQ(Sorvex_EncECDHReqPackage(pair.ClientSession.get(), EstablishedPair::KeyId, master.data(),
                                       sessionKey.data(), nullptr, 0, pair.Request.data(), &length),
              Sorvex_Ok);

    Sorvex_SetUserType(1);
    std::uint8_t body[SORVEX_DATA_MAX];
    std::uint32_t bodyLength = 0;
    EXPECT_EQ(Sorvex_DecECDHPackage(pair.ServerSession.get(), pair.Request.data(),
                                    static_cast<std::uint32_t>(pair.Request.size()), body, &bodyLength),
              Sorvex_Ok);
    ByteVector answer(SORVEX_REQUEST_OVERHEAD);
    EXPECT_EQ(Sorvex_UpdateECDHReqPackage(pair.ServerSession.get(), EstablishedPair::KeyId, pair.Client.Public.data(),
                                          answer.data(), &length),
              Sorvex_Ok);

    Sorvex_SetUserType(0);
    // The client opens the answer with the length reported for it, since the buffer may be larger
    // than the package.
    EXPECT_EQ(Sorvex_DecECDHPackage(pair.ClientSession.get(), answer.data(), length, body, &bodyLength), Sorvex_Ok);
    return pair;
}

// Does not switch the role: both calls run under whichever one is set.
ByteVector SealAndOpen(Sorvex_Session from, Sorvex_Session to, const ByteVector& data) {
    ByteVector package(data.size() + SORVEX_DATA_OVERHEAD);
    std::uint32_t length = 0;
    EXPECT_EQ(Sorvex_EncECDHDataPackage(from, data.data(), static_cast<std::uint32_t>(data.size()), package.data(),
                                        &length),
              Sorvex_Ok);
    ByteVector out(SORVEX_DATA_MAX);
    std::uint32_t outLength = 0;
    const std::uint32_t code = Sorvex_DecECDHPackage(to, package.data(), length, out.data(), &outLength);
    EXPECT_EQ(code, Sorvex_Ok);
    // Trims the buffer to the bytes opened; after a failure the caller gets an empty vector, not
    // leftover buffer contents.
    out.resize(code == Sorvex_Ok ? outLength : 0);
    return out;
}

} // namespace sorvex_impl::test
