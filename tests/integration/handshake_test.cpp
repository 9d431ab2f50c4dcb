// SPDX-License-Identifier: Apache-2.0
// A whole handshake and data exchange through the exports in one process,
// switching the process-wide role between the client's and the server's
// steps.
#include "support/api_helpers.h"

#include <gtest/gtest.h>

namespace sorvex_impl::test {
namespace {

// Owns one end of the connection: the default member initializer opens a new Session for each
// Side, and the helpers below borrow the raw handle through get().
struct Side {
    SessionPtr Session = NewSession();
};

// The client builds a request for keyId, the server receives it; both
// Sessions then hold the same keys.
void RunHandshake(Sorvex_Session client, Sorvex_Session server, const KeyPair& clientPair,
                  const KeyPair& serverPair, std::uint8_t keyId, const ByteVector& payload) {
    // The role must be set before each half, because one process plays both ends. Nothing restores
    // it afterwards, so the server role is still in force when this function returns.
    Sorvex_SetUserType(0);
    KeyBytes master{};
    ASSERT_EQ(Sorvex_GenerateMasterKey(serverPair.Public.data(), master.data()), Sorvex_Ok);
    KeyBytes sessionKey{};
    ASSERT_EQ(Sorvex_GenerateSessionKey(sessionKey.data()), Sorvex_Ok);
    ByteVector request(payload.size() + SORVEX_REQUEST_OVERHEAD);
    std::uint32_t requestLength = 0;
    ASSERT_EQ(Sorvex_EncECDHReqPackage(client, keyId, master.data(), sessionKey.data(),
                                       payload.empty() ? nullptr : payload.data(),
                                       static_cast<std::uint16_t>(payload.size()), request.data(), &requestLength),
              Sorvex_Ok);
    ASSERT_EQ(requestLength, request.size());

    Sorvex_SetUserType(1);
    // The spare byte keeps the buffer non-empty even for an empty payload: 300 payload bytes give
    // a 301-byte buffer, cut back to the reported 300 before the comparison. The odd starting
    // length shows that the call really writes outLength.
    ByteVector out(payload.size() + 1, 0xEE);
    std::uint32_t outLength = 12345;
    ASSERT_EQ(Sorvex_DecECDHPackage(server, request.data(), requestLength, out.data(), &outLength), Sorvex_Ok);
    ASSERT_EQ(outLength, payload.size());
    out.resize(outLength);
    EXPECT_EQ(out, payload);

    // Reception stored the key pair in the server Session. Its master key must equal the one the
    // client derived separately from the server's public key, which proves that both ends agree.
    std::uint8_t gotKeyId = 0;
    PublicKeyBytes gotPeer{};
    KeyBytes gotMaster{};
    ASSERT_EQ(Sorvex_GetKeyPairFromSession(server, &gotKeyId, gotPeer.data(), gotMaster.data()), Sorvex_Ok);
    EXPECT_EQ(gotKeyId, keyId);
    EXPECT_EQ(gotPeer, clientPair.Public);
    EXPECT_EQ(gotMaster, master);
}

// Needs a completed handshake on both Sessions. It leaves the role alone, so both directions run
// under whichever role was set last.
void ExchangeData(Sorvex_Session from, Sorvex_Session to, const ByteVector& data) {
    ByteVector package(data.size() + SORVEX_DATA_OVERHEAD);
    std::uint32_t packageLength = 0;
    ASSERT_EQ(Sorvex_EncECDHDataPackage(from, data.data(), static_cast<std::uint32_t>(data.size()), package.data(),
                                        &packageLength),
              Sorvex_Ok);
    ASSERT_EQ(packageLength, package.size());
    ByteVector out(data.size());
    std::uint32_t outLength = 0;
    ASSERT_EQ(Sorvex_DecECDHPackage(to, package.data(), packageLength, out.data(), &outLength), Sorvex_Ok);
    ASSERT_EQ(outLength, data.size());
    EXPECT_EQ(out, data);
}

class HandshakeTest : public ::testing::TestWithParam<int> {};

TEST_P(HandshakeTest, RequestThenDataBothWays) {
    ASSERT_EQ(Sorvex_InitLib(static_cast<std::uint8_t>(GetParam())), Sorvex_Ok);
    const KeyPair clientPair = GenerateKeyPair();
    const KeyPair serverPair = GenerateKeyPair();
    InstallOwnKeyPair(clientPair);
    // Both pairs stay installed side by side, so switching roles needs no reinstallation. The id
    // must match the one passed to RunHandshake.
    InstallServerKeyPair(9, serverPair);

    Side client, server;
    RunHandshake(client.Session.get(), server.Session.get(), clientPair, serverPair, 9, Pattern(300));
    for (std::size_t size : {1u, 2u, 64u, 511u, 1199u, 1200u}) {
        ExchangeData(client.Session.get(), server.Session.get(), Pattern(size, 3));
        ExchangeData(server.Session.get(), client.Session.get(), Pattern(size, 4));
    }
    // One byte more than the 1200 that the loop has just sent successfully, so the two together
    // pin down the exact limit.
    ByteVector tooLong(1201);
    ByteVector package(1300);
    std::uint32_t length = 0;
    EXPECT_EQ(Sorvex_EncECDHDataPackage(client.Session.get(), tooLong.data(), 1201, package.data(), &length),
              Sorvex_ErrDataTooLong);
}

// Runs the test once with capacity 0 and once with 4; the results must not depend on the cache.
INSTANTIATE_TEST_SUITE_P(CacheCapacity, HandshakeTest, ::testing::Values(0, 4));

} // namespace
} // namespace sorvex_impl::test
