// SPDX-License-Identifier: Apache-2.0
// Helpers shared by the package tests that go through the exports: the
// reception through Sorvex_DecECDHPackage, sealing, and Sessions and roles
// set up with the keys of the known-answer fixtures.
#pragma once

#include "fixtures/known_answers.h"
#include "package/received.h"
#include "support/api_helpers.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>

namespace sorvex_impl::test {

// Hands the bytes to Sorvex_DecECDHPackage from an exactly sized heap copy,
// with an out buffer exactly as large as the body the header announces.
inline Received Receive(Sorvex_Session session, const std::uint8_t* package, std::size_t size) {
    return ReceiveWith(
        [session](const std::uint8_t* in, std::uint32_t n, std::uint8_t* out, std::uint32_t* outLength) {
            return Sorvex_DecECDHPackage(session, in, n, out, outLength);
        },
        package, size);
}

inline Received Receive(Sorvex_Session session, const ByteVector& package) {
    return Receive(session, package.data(), package.size());
}

// The package with the last byte of its tag changed.
inline ByteVector BadTag(ByteVector bytes) {
    bytes.back() ^= 0x01;
    return bytes;
}

// Seals data into a data package; fails the test unless that succeeds.
inline ByteVector Seal(Sorvex_Session session, const ByteVector& data) {
    ByteVector package(data.size() + SORVEX_DATA_OVERHEAD, kSentinel);
    std::uint32_t length = 0;
    EXPECT_EQ(Sorvex_EncECDHDataPackage(session, data.data(), static_cast<std::uint32_t>(data.size()),
                                        package.data(), &length),
              Sorvex_Ok);
    EXPECT_EQ(length, package.size());
    return package;
}

// Whether the Session still holds the keys of a new Session: no session key
// (sealing is refused), and once given an all-zero one, the all-zero master
// key tags what it seals. Leaves the Session with that all-zero key.
inline bool HoldsNoKeys(Sorvex_Session session) {
    const std::uint8_t data[3] = {1, 2, 3};
    std::uint8_t package[3 + SORVEX_DATA_OVERHEAD];
    std::uint32_t length = 0;
    if (Sorvex_EncECDHDataPackage(session, data, 3, package, &length) != Sorvex_ErrNoSessionKey) return false;
    const std::array<std::uint8_t, SORVEX_KEY_SIZE> zero{};
    EXPECT_EQ(Sorvex_SetSessionEncKey(session, zero.data()), Sorvex_Ok);
    auto fresh = NewSession();
    EXPECT_EQ(Sorvex_SetSessionEncKey(fresh.get(), zero.data()), Sorvex_Ok);
    return Receive(fresh.get(), Seal(session, {1, 2, 3})).Code == Sorvex_Ok;
}

// Builds the request update into an out buffer of exactly its size, filled
// beforehand so that an update that does not act shows as untouched.
inline Received BuildUpdate(Sorvex_Session session, std::uint8_t keyId, const std::uint8_t* peer) {
    HeapBytes out(SORVEX_REQUEST_OVERHEAD, kSentinel);
    Received r;
    r.Code = Sorvex_UpdateECDHReqPackage(session, keyId, peer, out.data(), &r.OutLength);
    r.Out = out.ToVector();
    r.OutUntouched = out.AllEqual(kSentinel);
    return r;
}

// A Session with the fixtures' data package keys: session key kSessionKey
// and a key pair whose master key is kMasterKey.
inline SessionPtr FixtureDataSession(bool verifyWithSessionKey = false) {
    SessionPtr session = NewSession();
    EXPECT_EQ(Sorvex_SetSessionEncKey(session.get(), fixtures::kSessionKey.data()), Sorvex_Ok);
    EXPECT_EQ(Sorvex_SetKeyPairForSession(session.get(), fixtures::kRequestKeyId,
                                          fixtures::kClientPublicKeyDer.data(), fixtures::kMasterKey.data()),
              Sorvex_Ok);
    if (verifyWithSessionKey) EXPECT_EQ(Sorvex_EnableVerifyUseSessionKey(session.get()), Sorvex_Ok);
    return session;
}

// The master key and session key a Session holds, read back the only way
// the exports allow: a fresh data package sealed on it must equal kDataHello
// exactly when they are kMasterKey and kSessionKey (the tag is keyed with the
// master key unless the Session verifies with the session key). Works only
// on a Session that has sent no data package yet.
inline bool HoldsFixtureKeys(Sorvex_Session session) {
    return Seal(session, Vec(fixtures::kDataPayloadHello)) == Vec(fixtures::kDataHello);
}

// A server ready for the fixture requests: generator seeded, server role,
// the fixture server key pair under each key id given.
inline void StartFixtureServer(std::uint8_t cacheCapacity, std::initializer_list<std::uint32_t> keyIds) {
    ASSERT_EQ(Sorvex_InitLib(cacheCapacity), Sorvex_Ok);
    Sorvex_SetUserType(1);
    for (std::uint32_t id : keyIds) InstallServerKeyPair(id, FixtureServerKeyPair());
}

// A client ready for the fixture answers: generator seeded, client role,
// the fixture client key pair as own key pair.
inline void StartFixtureClient(std::uint8_t cacheCapacity) {
    ASSERT_EQ(Sorvex_InitLib(cacheCapacity), Sorvex_Ok);
    Sorvex_SetUserType(0);
    InstallOwnKeyPair(FixtureClientKeyPair());
}

// Client and server in one process through a whole handshake on the
// exports, each Session set to its profile and the role switched before
// each step; the request carries hello, which the server must read back.
struct ProfilePair {
    SessionPtr Client = NewSession();
    SessionPtr Server = NewSession();
    std::uint32_t ClientCode = 0; // the client's reception of the answer
};

inline ProfilePair HandshakeWithProfiles(std::uint32_t clientProfile, std::uint32_t serverProfile,
                                         const ByteVector& hello, std::uint8_t keyId = 5) {
    StartFixtureServer(8, {keyId});
    InstallOwnKeyPair(FixtureClientKeyPair());
    ProfilePair s;
    EXPECT_EQ(Sorvex_SetSessionProfile(s.Client.get(), clientProfile), Sorvex_Ok);
    EXPECT_EQ(Sorvex_SetSessionProfile(s.Server.get(), serverProfile), Sorvex_Ok);

    Sorvex_SetUserType(0);
    KeyBytes master{}, sessionKey{};
    EXPECT_EQ(Sorvex_GenerateMasterKey(fixtures::kServerPublicKeyDer.data(), master.data()), Sorvex_Ok);
    EXPECT_EQ(Sorvex_GenerateSessionKey(sessionKey.data()), Sorvex_Ok);
    ByteVector request(hello.size() + SORVEX_HARDENED_REQUEST_OVERHEAD);
    std::uint32_t length = 0;
    EXPECT_EQ(Sorvex_EncECDHReqPackage(s.Client.get(), keyId, master.data(), sessionKey.data(), hello.data(),
                                       static_cast<std::uint16_t>(hello.size()), request.data(), &length),
              Sorvex_Ok);
    EXPECT_LE(length, request.size());
    request.resize(length);

    Sorvex_SetUserType(1);
    EXPECT_EQ(Receive(s.Server.get(), request).Body(), hello);
    ByteVector update(SORVEX_HARDENED_REQUEST_OVERHEAD);
    EXPECT_EQ(Sorvex_UpdateECDHReqPackage(s.Server.get(), keyId, fixtures::kClientPublicKeyDer.data(),
                                          update.data(), &length),
              Sorvex_Ok);
    update.resize(length);

    Sorvex_SetUserType(0);
    s.ClientCode = Receive(s.Client.get(), update).Code;
    return s;
}

} // namespace sorvex_impl::test
