// SPDX-License-Identifier: Apache-2.0
// sorvex.hpp over the exports of release 1.2 (roles per Session, the key
// pair check before every install, the loaded version), and a request
// without a body that opens into an empty span.
#include "sorvex.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using sorvex::errc;
using Bytes = std::vector<std::byte>;

Bytes Filled(std::size_t n, unsigned char b) { return Bytes(n, std::byte{b}); }

// The loaded library's numbers are compared with the macros of the header this test was built
// against, so a header paired with another version of the library fails here.
TEST(CppVersion, TheLoadedLibrarysVersion) {
    const sorvex::Version v = sorvex::LoadedVersion();
    EXPECT_EQ(v.Number, static_cast<std::uint32_t>(SORVEX_VERSION_NUMBER));
    EXPECT_EQ(v.Major(), static_cast<std::uint32_t>(SORVEX_VERSION_MAJOR));
    EXPECT_EQ(v.Minor(), static_cast<std::uint32_t>(SORVEX_VERSION_MINOR));
    EXPECT_EQ(v.Patch(), static_cast<std::uint32_t>(SORVEX_VERSION_PATCH));
    // rfind with position 0 can match only at the start, so this is a prefix check: Text may carry
    // more after the version string.
    EXPECT_EQ(std::string(v.Text).rfind(SORVEX_VERSION_STRING, 0), 0u) << v.Text;
    EXPECT_STREQ(sorvex::ResultMessage(Sorvex_ErrWrongRole), Sorvex_ResultMessage(Sorvex_ErrWrongRole));
}

// One process plays client and server: the client's pair goes in through SetOwnKeyPair and the
// server's through SetServerKeyPair under kKeyId.
class CppBothEnds : public ::testing::Test {
protected:
    // Members are built in the order declared and destroyed in reverse, so Lib exists before the
    // key pairs are generated and outlives them.
    sorvex::Library Lib{4};
    sorvex::KeyPair ServerPair = sorvex::GenerateKeyPair();
    sorvex::KeyPair ClientPair = sorvex::GenerateKeyPair();
    static constexpr std::uint8_t kKeyId = 3;
};

TEST_F(CppBothEnds, InstallsRefuseKeysThatAreNoPair) {
    std::error_code ec;
    // The two halves come from different pairs. Each is a good key by itself, so the refusal is
    // errc::ecdh for the mismatch and not errc::key_parse.
    sorvex::CheckKeyPair(ClientPair.PublicKey, ServerPair.PrivateKey, ec);
    EXPECT_EQ(ec, errc::ecdh);
    sorvex::SetOwnKeyPair(ClientPair.PublicKey, ServerPair.PrivateKey, ec);
    EXPECT_EQ(ec, errc::ecdh);
    (void)sorvex::GenerateMasterKey(ServerPair.PublicKey, ec);
    EXPECT_EQ(ec, errc::key_parse) << "nothing installed";
    // Without an error_code argument the call reports by throwing std::system_error; ADD_FAILURE
    // is reached only if it returns normally.
    try {
        sorvex::SetServerKeyPair(kKeyId, ServerPair.PublicKey, Filled(121, 0x30));
        ADD_FAILURE() << "a private key that does not parse was installed";
    } catch (const std::system_error& e) {
        EXPECT_EQ(e.code(), errc::key_parse);
    }
    (void)sorvex::ServerGenerateMasterKey(kKeyId, ClientPair.PublicKey, ec);
    EXPECT_EQ(ec, errc::no_server_key) << "the table is as it was";
    // A good pair goes in.
    sorvex::SetServerKeyPair(kKeyId, ServerPair.PublicKey, ServerPair.PrivateKey);
    sorvex::SetOwnKeyPair(ClientPair.PublicKey, ClientPair.PrivateKey);
    // Each side combines its own private key with the other's public key, so both arrive at the
    // same master key only if both installs took effect.
    EXPECT_EQ(sorvex::GenerateMasterKey(ServerPair.PublicKey),
              sorvex::ServerGenerateMasterKey(kKeyId, ClientPair.PublicKey));
}

TEST_F(CppBothEnds, SessionsWithRolesOfTheirOwnAndABodylessRequestIntoAnEmptySpan) {
    sorvex::SetServerKeyPair(kKeyId, ServerPair.PublicKey, ServerPair.PrivateKey);
    sorvex::SetOwnKeyPair(ClientPair.PublicKey, ClientPair.PrivateKey);
    sorvex::Session client, server, buffers;
    EXPECT_EQ(client.GetRole(), sorvex::Session::Role::Process);
    client.SetRole(sorvex::Session::Role::Client);
    server.SetRole(sorvex::Session::Role::Server);
    buffers.SetRole(sorvex::Session::Role::Server);
    EXPECT_EQ(server.GetRole(), sorvex::Session::Role::Server);
    // The process-wide role says server; the client Session does not care.
    sorvex::SetUserType(sorvex::UserType::Server);

    const Bytes request = client.BuildRequest(kKeyId, sorvex::GenerateMasterKey(ServerPair.PublicKey),
                                              sorvex::GenerateSessionKey());
    // No body: an empty output span is room enough.
    sorvex::RequestKeys keys;
    // The returned 0 is the body length. The keys are still delivered through the out parameter,
    // which the next check compares with the server's own derivation.
    EXPECT_EQ(buffers.ServerOpenRequest(request, 0, keys, sorvex::MutableBytes()), 0u);
    EXPECT_EQ(keys.MasterKey, sorvex::ServerGenerateMasterKey(kKeyId, ClientPair.PublicKey));

    // The same request is opened again, by a Session that does not share the state of buffers.
    // This comes before Update, whose argument is the peer key this Session holds.
    EXPECT_TRUE(server.Open(request).empty());
    (void)client.Open(server.Update(kKeyId, server.PeerPublicKey()));
    const Bytes hello = Filled(5, 'h');
    // Both directions are tried after the client has opened the update, so each side seals once
    // and opens once.
    EXPECT_EQ(server.Open(client.Seal(hello)), hello);
    EXPECT_EQ(client.Open(server.Seal(hello)), hello);

    // A Session that never had keys refuses to seal.
    std::error_code ec;
    (void)sorvex::Session().Seal(hello, ec);
    EXPECT_EQ(ec, errc::no_session_key);
}

} // namespace
