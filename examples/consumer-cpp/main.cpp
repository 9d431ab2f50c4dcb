// SPDX-License-Identifier: Apache-2.0
// A C++ host of the installed library: one handshake and one data package
// each way, both sides in this one process. A real deployment runs the
// client and the server in two processes; here they share the library's
// process-wide state and take turns with the role (Sorvex_SetUserType)
// before each of their steps. Prints OK and exits 0 when everything worked.
#include <sorvex.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint8_t kServerKeyId = 5;
constexpr std::uint32_t kClientRole = 0;
constexpr std::uint32_t kServerRole = 1;

void Check(std::uint32_t result, const char* what) {
    if (result != Sorvex_Ok) throw std::runtime_error(std::string(what) + " failed with result " + std::to_string(result));
}

struct SessionDeleter {
    void operator()(Sorvex_SessionObject* s) const noexcept { Sorvex_DestroySession(s); }
};
using Session = std::unique_ptr<Sorvex_SessionObject, SessionDeleter>;

Session NewSession() {
    Session s(Sorvex_CreateSession());
    if (!s) throw std::runtime_error("Sorvex_CreateSession ran out of memory");
    return s;
}

struct KeyPair {
    Bytes Public;
    Bytes Private;
};

KeyPair GenerateKeyPair() {
    std::array<std::uint8_t, SORVEX_KEY_DER_MAX> pub{}, priv{};
    std::uint32_t pubLength = 0, privLength = 0;
    Check(Sorvex_GeneratePublicAndPrivateKey(pub.data(), &pubLength, priv.data(), &privLength),
          "Sorvex_GeneratePublicAndPrivateKey");
    return {Bytes(pub.begin(), pub.begin() + pubLength), Bytes(priv.begin(), priv.begin() + privLength)};
}

Bytes AsBytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

// Any received package goes through the one entry point.
Bytes Open(Sorvex_Session session, const Bytes& package) {
    Bytes body(SORVEX_RECEIVED_BODY_MAX);
    std::uint32_t length = 0;
    Check(Sorvex_DecECDHPackage(session, package.data(), static_cast<std::uint32_t>(package.size()),
                                body.data(), &length),
          "Sorvex_DecECDHPackage");
    body.resize(length);
    return body;
}

Bytes Seal(Sorvex_Session session, const Bytes& data) {
    Bytes package(data.size() + SORVEX_DATA_OVERHEAD);
    std::uint32_t length = 0;
    Check(Sorvex_EncECDHDataPackage(session, data.data(), static_cast<std::uint32_t>(data.size()),
                                    package.data(), &length),
          "Sorvex_EncECDHDataPackage");
    package.resize(length);
    return package;
}

Bytes PeerPublicKey(Sorvex_Session session) {
    Bytes key(SORVEX_PUBLIC_KEY_SIZE);
    std::uint32_t length = 0;
    Check(Sorvex_GetPeerPublickey(session, key.data(), &length), "Sorvex_GetPeerPublickey");
    key.resize(length);
    return key;
}

void Expect(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(what);
}

void Run() {
    Check(Sorvex_InitLib(16), "Sorvex_InitLib");
    const KeyPair serverKeys = GenerateKeyPair();
    const KeyPair clientKeys = GenerateKeyPair();
    Sorvex_SrvSetPBKeyAndPRKey(kServerKeyId, serverKeys.Public.data(), static_cast<std::uint32_t>(serverKeys.Public.size()),
                               serverKeys.Private.data(), static_cast<std::uint32_t>(serverKeys.Private.size()));
    Check(Sorvex_SetPBKeyAndPRKey(clientKeys.Public.data(), static_cast<std::uint32_t>(clientKeys.Public.size()),
                                  clientKeys.Private.data(), static_cast<std::uint32_t>(clientKeys.Private.size())),
          "Sorvex_SetPBKeyAndPRKey");
    const Session client = NewSession();
    const Session server = NewSession();

    // Client: master key for the server's key id, a fresh session key, the request.
    Sorvex_SetUserType(kClientRole);
    std::array<std::uint8_t, SORVEX_KEY_SIZE> masterKey{}, sessionKey{};
    Check(Sorvex_GenerateMasterKey(serverKeys.Public.data(), masterKey.data()), "Sorvex_GenerateMasterKey");
    Check(Sorvex_GenerateSessionKey(sessionKey.data()), "Sorvex_GenerateSessionKey");
    const Bytes hello = AsBytes("hello from the client");
    Bytes request(hello.size() + SORVEX_REQUEST_OVERHEAD);
    std::uint32_t requestLength = 0;
    Check(Sorvex_EncECDHReqPackage(client.get(), kServerKeyId, masterKey.data(), sessionKey.data(), hello.data(),
                                   static_cast<std::uint16_t>(hello.size()), request.data(), &requestLength),
          "Sorvex_EncECDHReqPackage");
    request.resize(requestLength);

    // Server: opens the request and answers with an update.
    Sorvex_SetUserType(kServerRole);
    Expect(Open(server.get(), request) == hello, "the server received the wrong payload");
    const Bytes clientKey = PeerPublicKey(server.get());
    Bytes update(SORVEX_REQUEST_OVERHEAD);
    std::uint32_t updateLength = 0;
    Check(Sorvex_UpdateECDHReqPackage(server.get(), kServerKeyId, clientKey.data(), update.data(), &updateLength),
          "Sorvex_UpdateECDHReqPackage");
    update.resize(updateLength);

    // Client: opens the update and checks it came from the expected server;
    // the library accepts any sender key, so this comparison is the host's.
    Sorvex_SetUserType(kClientRole);
    Expect(Open(client.get(), update).empty(), "the update carried a body");
    Expect(PeerPublicKey(client.get()) == serverKeys.Public, "the update does not carry the server's public key");

    // Data packages both ways under the agreed keys.
    const Bytes ping = AsBytes("ping"), pong = AsBytes("pong");
    Expect(Open(server.get(), Seal(client.get(), ping)) == ping, "the server received the wrong data");
    Expect(Open(client.get(), Seal(server.get(), pong)) == pong, "the client received the wrong data");
}

} // namespace

int main() {
    int status = 0;
    try {
        Run();
        std::puts("OK");
    } catch (const std::exception& e) {
        std::fprintf(stderr, "FAILED: %s\n", e.what());
        status = 1;
    }
    // Sessions are gone by now; this wipes the generator and the key tables.
    Sorvex_FiniLib();
    return status;
}
