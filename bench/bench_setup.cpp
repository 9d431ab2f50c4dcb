// SPDX-License-Identifier: Apache-2.0
#include "bench_setup.h"

#include <stdexcept>
#include <string>

namespace bench {
namespace {

// Keeps the keys and captured handshake packages that the benchmarks share, and switches the one
// process-wide library between client and server. PrepareFixture has to run first: it generates
// both pairs and plays one handshake, storing the request and the update. Afterwards Configure
// puts the library into the wanted role and DataSession hands out Sessions that are ready for
// data. Both globals are plain variables without a lock.
Fixture g_fixture;

struct Configuration {
    // False until the first Configure, so that a first request for Client and 0, which equals the
    // defaults, is not taken as already done.
    bool Known = false;
    Role CurrentRole = Role::Client;
    std::uint8_t Capacity = 0;
};
Configuration g_config;

KeyPair Generate() {
    KeyPair pair;
    std::uint8_t priv[SORVEX_KEY_DER_MAX];
    std::uint32_t pubLength = 0;
    std::uint32_t privLength = 0;
    Check(Sorvex_GeneratePublicAndPrivateKey(pair.Public.data(), &pubLength, priv, &privLength), "key generation");
    // The buffer has room for the longest encoding; only the length reported by the library is
    // kept.
    pair.Private.assign(priv, priv + privLength);
    return pair;
}

SessionPtr NewSession() {
    SessionPtr s(Sorvex_CreateSession());
    if (!s) throw std::runtime_error("no Session could be created");
    return s;
}

} // namespace

void Check(std::uint32_t result, const char* step) {
    if (result != Sorvex_Ok) throw std::runtime_error(std::string(step) + " returned " + std::to_string(result));
}

std::vector<std::uint8_t> Payload(std::uint32_t size) {
    std::vector<std::uint8_t> data(size);
    // The cast wraps modulo 256: index 36 gives 255 and index 37 gives 262, stored as 6.
    for (std::uint32_t i = 0; i < size; ++i) data[i] = static_cast<std::uint8_t>(i * 7 + 3);
    return data;
}

const Fixture& Shared() noexcept { return g_fixture; }

void Configure(Role role, std::uint8_t capacity, bool freshCache) {
    if (g_config.Known && g_config.CurrentRole == role && g_config.Capacity == capacity && !freshCache) return;
    // The capacity is taken by the first InitLib after a FiniLib; FiniLib
    // also empties the server key table, so both pairs go in again.
    (void)Sorvex_FiniLib();
    Check(Sorvex_InitLib(capacity), "Sorvex_InitLib");
    const Fixture& f = g_fixture;
    // During the first call from PrepareFixture no keys exist yet, so there is nothing to install.
    if (!f.Client.Private.empty()) {
        Check(Sorvex_SetPBKeyAndPRKey(f.Client.Public.data(), SORVEX_PUBLIC_KEY_SIZE, f.Client.Private.data(),
                                      static_cast<std::uint32_t>(f.Client.Private.size())),
              "Sorvex_SetPBKeyAndPRKey");
        Sorvex_SrvSetPBKeyAndPRKey(kServerKeyId, f.Server.Public.data(), SORVEX_PUBLIC_KEY_SIZE,
                                   f.Server.Private.data(), static_cast<std::uint32_t>(f.Server.Private.size()));
    }
    Sorvex_SetUserType(static_cast<std::uint32_t>(role));
    g_config = {true, role, capacity};
}

void PrepareFixture() {
    Fixture& f = g_fixture;
    Configure(Role::Client, 0, true);
    f.Client = Generate();
    f.Server = Generate();
    // Role and capacity are unchanged since the call above, so without the forced refresh this
    // would return early and the new pairs would never be installed. The derivation below needs
    // the client pair.
    Configure(Role::Client, 0, true);
    Check(Sorvex_GenerateMasterKey(f.Server.Public.data(), f.MasterKey.data()), "Sorvex_GenerateMasterKey");
    Check(Sorvex_GenerateSessionKey(f.SessionKey.data()), "Sorvex_GenerateSessionKey");

    std::uint8_t package[SORVEX_REQUEST_OVERHEAD + SORVEX_REQUEST_PAYLOAD_MAX];
    std::uint32_t length = 0;
    // Lives to the end of the function, across the role changes, because the update is opened on
    // the Session that built the request.
    SessionPtr client = NewSession();
    Check(Sorvex_EncECDHReqPackage(client.get(), kServerKeyId, f.MasterKey.data(), f.SessionKey.data(), nullptr, 0,
                                   package, &length),
          "Sorvex_EncECDHReqPackage");
    f.Request.assign(package, package + length);

    // The changed role alone forces a full restart here, which also puts the server pair into the
    // key table before the request is decoded.
    Configure(Role::Server, 0);
    SessionPtr server = NewSession();
    std::uint8_t out[SORVEX_RECEIVED_BODY_MAX];
    std::uint32_t outLength = 0;
    Check(Sorvex_DecECDHPackage(server.get(), f.Request.data(), length, out, &outLength), "server reception");
    // Reuses the package buffer and length; the request was already copied into the fixture.
    Check(Sorvex_UpdateECDHReqPackage(server.get(), kServerKeyId, f.Client.Public.data(), package, &length),
          "Sorvex_UpdateECDHReqPackage");
    f.Update.assign(package, package + length);

    // Back to the client role before the client opens the answer; this last step proves that the
    // captured update is accepted.
    Configure(Role::Client, 0);
    Check(Sorvex_DecECDHPackage(client.get(), f.Update.data(), length, out, &outLength), "client reception");
}

// All Sessions made here share the same keys, so one can seal what another opens.
SessionPtr DataSession() {
    const Fixture& f = g_fixture;
    SessionPtr s = NewSession();
    Check(Sorvex_SetSessionEncKey(s.get(), f.SessionKey.data()), "Sorvex_SetSessionEncKey");
    Check(Sorvex_SetKeyPairForSession(s.get(), kServerKeyId, f.Server.Public.data(), f.MasterKey.data()),
          "Sorvex_SetKeyPairForSession");
    return s;
}

} // namespace bench
