// SPDX-License-Identifier: Apache-2.0
// A C++ host of the library through sorvex.hpp: one handshake and one data
// package each way, both sides in this one process, each Session in a role
// of its own. Then a replayed and a changed package, which the server
// refuses. Prints OK and exits 0 when everything worked.
#include <sorvex.hpp>

#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace {

using Bytes = std::vector<std::byte>;

constexpr std::uint8_t kServerKeyId = 5;

Bytes Text(const char* text) {
    Bytes bytes(std::strlen(text));
    std::memcpy(bytes.data(), text, bytes.size());
    return bytes;
}

void Expect(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(what);
}

void Run() {
    const sorvex::KeyPair serverKeys = sorvex::GenerateKeyPair();
    const sorvex::KeyPair clientKeys = sorvex::GenerateKeyPair();
    // Both installs check that the keys are one pair first.
    sorvex::SetServerKeyPair(kServerKeyId, serverKeys.PublicKey, serverKeys.PrivateKey);
    sorvex::SetOwnKeyPair(clientKeys.PublicKey, clientKeys.PrivateKey);
    sorvex::Session client, server;
    client.SetRole(sorvex::Session::Role::Client);
    server.SetRole(sorvex::Session::Role::Server);

    // Client: master key for the server's key id, a fresh session key, the request.
    const Bytes hello = Text("hello from the client");
    const Bytes request = client.BuildRequest(kServerKeyId, sorvex::GenerateMasterKey(serverKeys.PublicKey),
                                              sorvex::GenerateSessionKey(), hello);

    // Server: opens the request and answers with an update.
    Expect(server.Open(request) == hello, "the server received the wrong payload");
    const Bytes update = server.Update(kServerKeyId, server.PeerPublicKey());

    // Client: opens the update and checks it came from the expected server;
    // the library accepts any sender key, so this comparison is the host's.
    Expect(client.Open(update).empty(), "the update carried a body");
    const sorvex::PublicKey peer = client.PeerPublicKey();
    Expect(Bytes(peer.begin(), peer.end()) == serverKeys.PublicKey, "the update does not carry the server's key");

    // Data packages both ways under the agreed keys.
    const Bytes ping = Text("ping"), pong = Text("pong");
    const Bytes toServer = client.Seal(ping);
    Expect(server.Open(toServer) == ping, "the server received the wrong data");
    Expect(client.Open(server.Seal(pong)) == pong, "the client received the wrong data");

    // Refusals come as error codes of the category "sorvex".
    std::error_code ec;
    (void)server.Open(toServer, ec);
    Expect(ec == sorvex::errc::replayed_package, "a replayed package was not refused");
    Bytes changed = client.Seal(ping);
    changed[10] ^= std::byte{1}; // the sequence number
    try {
        (void)server.Open(changed);
        Expect(false, "a changed package was accepted");
    } catch (const std::system_error& e) {
        Expect(e.code() == sorvex::errc::tag_mismatch, "a changed package was refused for the wrong reason");
    }
}

} // namespace

int main() {
    try {
        const sorvex::Library library(16); // wipes the generator and the key tables when it goes
        const sorvex::Version version = sorvex::LoadedVersion();
        if (version.Number < SORVEX_VERSION_NUMBER) {
            std::fprintf(stderr, "FAILED: built for %s, loaded %s\n", SORVEX_VERSION_STRING, version.Text);
            return 1;
        }
        Run();
        std::puts("OK");
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "FAILED: %s\n", e.what());
        return 1;
    }
}
